/*
 * Lets the operator set the bit rates and folder of a recording and, on OK, saves them and starts
 * the recorder. The constructor fills the labels first, then the fields from the settings. The
 * chosen path lives in `folder`; the label only displays it, so changes go through setFolder(),
 * which redraws it. accepted() saves before it looks for the manager, so the choices are kept even
 * when there is none to record with.
 */
#include "app/StartRecordDialog.h"
#include "app/ShellSeam.h"
#include "core/IManager.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"

#include "ui_StartRecordDialog.h"

#include <QDebug>
#include <QUrl>

namespace {
const char* kGroup = "RecordDialog";
}

StartRecordDialog::StartRecordDialog(QWidget* parent) : QDialog(parent), ui(new Ui::StartRecordDialog)
{
    ui->setupUi(this);
    fillLabels();
    loadValues();
    // The slot hides QDialog's signal of the same name, so both are written with their class.
    connect(this, &QDialog::accepted, this, &StartRecordDialog::accepted);
}

StartRecordDialog::~StartRecordDialog()
{
    delete ui;
}

void StartRecordDialog::fillLabels()
{
    setWindowTitle(tr("Start Record"));
    ui->lblVideo->setText(tr("Video bitrate"));
    ui->lblAudio->setText(tr("Audio bitrate"));
    ui->lblVideoUnit->setText(tr("Kbs"));
    ui->lblAudioUnit->setText(tr("Kbs"));
    ui->lblOpenFolder->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                               Qt::LinksAccessibleByKeyboard);
    // The link's target is just the word "open", which Qt could not open itself. The click goes to
    // on_lblOpenFolder_linkActivated(), which setupUi() connects by its name.
    ui->lblOpenFolder->setOpenExternalLinks(false);
}

void StartRecordDialog::loadValues()
{
    SettingsManager settings(kGroup);
    const QString video = settings.getStringValue("videoBitrate");
    const QString audio = settings.getStringValue("audioBitrate");
    // Only an empty setting falls back to the default; other text is shown as stored.
    ui->txtVideoBitrate->setText(video.isEmpty() ? "3000" : video);
    ui->txtAudioBitrate->setText(audio.isEmpty() ? "128" : audio);
    setFolder(getRecordingDir());
}

void StartRecordDialog::setFolder(const QString& path)
{
    folder = path;
    redrawPathLabel();
}

void StartRecordDialog::redrawPathLabel()
{
    // The label shows rich text, so an unescaped "&" or "<" in a folder name would be read as
    // markup.
    ui->lblOpenFolder->setText("<a href='open' style='color:white;'>" + folder.toHtmlEscaped() + "</a>");
}

void StartRecordDialog::on_lblOpenFolder_linkActivated(const QString&)
{
    ShellSeam::current().openUrl(QUrl::fromLocalFile(folder));
}

void StartRecordDialog::on_cmdChangeFolder_clicked()
{
    const QString chosen = ShellSeam::current().existingDirectory(this, tr("Open Directory"), getHomeDir());
    // Cancelling gives an empty string and leaves the folder as it was.
    if (!chosen.isEmpty())
        setFolder(chosen);
}

void StartRecordDialog::saveValues()
{
    SettingsManager settings(kGroup);
    settings.setValue("videoBitrate", ui->txtVideoBitrate->text());
    settings.setValue("audioBitrate", ui->txtAudioBitrate->text());
    settings.setValue("recordPath", folder);
}

QString StartRecordDialog::recordUrl(const QString& folder, const QDateTime& when)
{
    // Encoded as a file URL, so "#", "%" and spaces in the folder survive.
    const QString file = folder + "/" + when.toString("yyyy-MM-dd_hh.mm.ss") + ".mov";
    return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
}

void StartRecordDialog::accepted()
{
    saveValues();
    const QString url = recordUrl(folder, QDateTime::currentDateTime());
    qDebug() << "RECORD FILE:" << url;
    if (!global_manager)
        return;
    const QSize work = global_manager->getWorksize();
    // Text that is not a decimal number reaches the manager as 0.
    global_manager->startRec(url, work.width(), work.height(), ui->txtVideoBitrate->text().toInt(nullptr, 10),
                             ui->txtAudioBitrate->text().toInt(nullptr, 10));
}
