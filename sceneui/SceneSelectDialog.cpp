/*
 * Builds a grid of template buttons and hands the chosen path out through selectedSchema(), which
 * stays empty until one is clicked. fillSchemas takes the operator's folders first, then the
 * bundle's loose files, then its subfolders, from the square or the ordinary set according to the
 * work size. Each button carries its path as a property that onSelect reads back. The default
 * transition and auto-play are loaded on construction and stored only when a template is chosen.
 */
#include "sceneui/SceneSelectDialog.h"
#include "core/IManager.h"
#include "core/SettingsManager.h"
#include "core/TransitionsManager.h"
#include "core/UserFolders.h"
#include "sceneui/SceneUiShell.h"

#include "ui_SceneSelectDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

namespace {
const char* kCustomizerPage = "https://tarnelo.com/en/advanced-usage/scene-customizer/";
}

SceneSelectDialog::SceneSelectDialog(QWidget* parent) : QDialog(parent), ui(new Ui::SceneSelectDialog)
{
    ui->setupUi(this);
    setWindowTitle(tr("Select templates"));
    fillSchemas();
    ui->lblHelp->setText(QString("<a href=\"%1\"><span style=\"color:white;\">%2</span></a>")
                             .arg(kCustomizerPage, tr("Create new template")));
    connect(ui->lblHelp, &QLabel::linkActivated, this, [](const QString& url) { SceneUiShell::openUrl(url); });

    SettingsManager settings("Settings");
    const QString transition = settings.getStringValue("default_transition");
    ui->transitionComboBox->addItem("None");
    if (TransitionsManager* t = TransitionsManager::instance())
        ui->transitionComboBox->addItems(t->transitions().keys());
    // A stored transition that is not listed gives -1 and falls back to None. None is itself
    // stored as text and found again at 0.
    const int index = ui->transitionComboBox->findText(transition, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ui->transitionComboBox->setCurrentIndex(index < 0 ? 0 : index);
    ui->chkMediaAutoStart->setChecked(settings.getValue("media_auto_start", QString(), false).toBool());
}

SceneSelectDialog::~SceneSelectDialog()
{
    delete ui;
}

bool SceneSelectDialog::square() const
{
    return global_manager && global_manager->isSQWorksize();
}

QString SceneSelectDialog::bundleFolder(bool square)
{
    return QCoreApplication::applicationDirPath() + (square ? "/../Resources/SCENES_SQ" : "/../Resources/SCENES");
}

void SceneSelectDialog::fillSchemas()
{
    // takeAt hands over the layout item, not its widget. The old buttons are hidden at once
    // because deleteLater waits for the event loop, and until then they would show among the new
    // ones.
    while (QLayoutItem* item = ui->gridLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    count = 0;
    fillSchemasExt(getSettingsDir() + (square() ? "/SCENES_SQ/" : "/SCENES/"));
    fillSchemasDefault();
    fillSchemasExt(bundleFolder(square()));
}

void SceneSelectDialog::fillSchemasExt(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    // Each subfolder is one template: a folder Duo gives a path ending in Duo/scene.png.
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
        addSceneButton(dir.absolutePath() + "/" + sub + "/scene.png");
}

void SceneSelectDialog::fillSchemasDefault()
{
    QDir dir(bundleFolder(square()));
    if (!dir.exists())
        return;
    for (const QString& file : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        // Companion pictures are not templates. Of duo.png, duo_slots.png and duo_example.png only
        // duo.png gets a button, and iconFile then puts duo_example.png on it.
        if (file.endsWith("_slots.png") || file.endsWith("_example.png"))
            continue;
        addSceneButton(dir.absolutePath() + "/" + file);
    }
}

QString SceneSelectDialog::iconFile(const QString& schemaPath)
{
    // Only the file's own ".png" suffix names its picture, not a ".png"
    // somewhere inside a folder name.
    if (QFileInfo(schemaPath).suffix() == "png") {
        const QString icon = schemaPath.left(schemaPath.size() - 4) + "_example.png";
        if (QFileInfo::exists(icon))
            return icon;
    }
    return schemaPath;
}

QPushButton* SceneSelectDialog::addSceneButton(const QString& path)
{
    auto* b = new QPushButton(ui->scrollAreaWidgetContents);
    b->setFlat(true);
    b->setStyleSheet("QPushButton {border:none;}");
    b->setMaximumSize(200, 112);
    b->setIconSize(QSize(200, 112));
    b->setIcon(QIcon(iconFile(path)));
    b->setCursor(Qt::PointingHandCursor);
    // The schema's own path is kept here, since the picture shown may be its example.
    b->setProperty("SCENE_FILE", path);
    connect(b, &QPushButton::clicked, this, &SceneSelectDialog::onSelect);
    // Four buttons to a row: the sixth, with count at 5, goes to row 1, column 1.
    ui->gridLayout->addWidget(b, count / 4, count % 4);
    ++count;
    return b;
}

void SceneSelectDialog::onSelect()
{
    if (QObject* b = sender())
        schema = b->property("SCENE_FILE").toString();
    // accept() closes the dialog but does not leave this slot, so the settings below are still
    // written.
    accept();
    SettingsManager settings("Settings");
    settings.setValue("default_transition", ui->transitionComboBox->currentText());
    settings.setValue("media_auto_start", ui->chkMediaAutoStart->isChecked());
}

void SceneSelectDialog::on_pushButton_clicked()
{
    // A new template may have arrived in the operator's folder.
    if (SceneUiShell::importPackage())
        fillSchemas();
}
