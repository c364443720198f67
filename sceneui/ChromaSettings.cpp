/*
 * Ties the panel's sliders, switch and picture chooser to a ChromaParams that it points to but
 * does not delete, so the parameters must outlive the panel. Changes are written at once, with no
 * apply step. The sliders' 0 to 1000 stands for thresholds of 0.0 to 1.0.
 */
#include "sceneui/ChromaSettings.h"
#include "core/ChromaParams.h"
#include "core/UserFolders.h"
#include "sceneui/SceneUiShell.h"
#include "ui_ChromaSettings.h"

#include <QDebug>

const char* const ChromaSettings::kHelpPage = "https://tarnelo.com/en/advanced-usage/choma-key/";

ChromaSettings::ChromaSettings(ChromaParams* p, QWidget* parent)
    : QWidget(parent), ui(new Ui::ChromaSettings), params(p)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowFlags(windowFlags() | Qt::Window | Qt::WindowStaysOnTopHint);

    // The ranges come before setupSlidersValues, because a slider clamps a value to the range it
    // has at that moment.
    ui->sldSmooth->setRange(0, 1000);
    ui->sldSumSmooth->setRange(0, 1000);
    // sliderMoved comes from dragging and not from setValue, so loading the sliders does not write
    // truncated values back into the parameters.
    connect(ui->sldSmooth, &QSlider::sliderMoved, this, &ChromaSettings::onSliderChange);
    connect(ui->sldSumSmooth, &QSlider::sliderMoved, this, &ChromaSettings::onSliderChange);

    ui->cmdRun->setChecked(true);
    // setChecked does not emit clicked, so on_cmdRun_clicked does not run here and the flag is set
    // by hand.
    params->enabled = true;
    setupSlidersValues();
    params->setPendingBackground(QImage(":WS_TRANSPARENT"));

    ui->lblHelp->setText(QString("<a href=\"%1\"><span style=\"color:white;\">%2</span></a>").arg(kHelpPage, tr("Help")));
    ui->lblHelp->setTextFormat(Qt::RichText);
    ui->lblHelp->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // Through the shell, like every address the program opens.
    ui->lblHelp->setOpenExternalLinks(false);
    connect(ui->lblHelp, &QLabel::linkActivated, this, [](const QString& url) { SceneUiShell::openUrl(url); });
}

ChromaSettings::~ChromaSettings()
{
    delete ui;
}

void ChromaSettings::setupSlidersValues()
{
    // A threshold of 0.25 puts the handle at 250; int() drops what is finer than a thousandth.
    ui->sldSmooth->setValue(int(params->smooth.load() * 100.0f * 10.0f));
    ui->sldSumSmooth->setValue(int(params->sumSmooth.load() * 100.0f * 10.0f));
}

// Serves both sliders: the argument is ignored and both positions are stored, 250 becoming 0.25.
// That is why onChangeParams can pass 0.
void ChromaSettings::onSliderChange(int)
{
    // The handle's position: while it is dragged, a slider's value only
    // follows after sliderMoved, so the last step would be lost.
    params->smooth = float(ui->sldSmooth->sliderPosition() / 1000.0);
    params->sumSmooth = float(ui->sldSumSmooth->sliderPosition() / 1000.0);
}

void ChromaSettings::onChangeParams()
{
    onSliderChange(0);
}

void ChromaSettings::on_cmdRun_clicked(bool checked)
{
    params->enabled = checked;
}

void ChromaSettings::on_cmdBkg_clicked()
{
    const QString file = SceneUiShell::openFileName(this, tr("Select Background Image"), getPicturesDir(),
                                                    tr("Image Files (*.png *.jpg)"));
    // An empty name means no file was chosen, and the background stays as it is.
    if (file.isEmpty())
        return;
    const QImage picture(file);
    // A file that is not a picture would key to black: keep what is there.
    if (picture.isNull()) {
        qDebug() << "CHROMA BACKGROUND NOT READABLE:" << file;
        SceneUiShell::notify(tr("Chroma Key"), tr("The picture could not be read: %1").arg(file));
        return;
    }
    params->setPendingBackground(picture);
}
