/*
 * Ties one slot's buttons to a media overlay that the engine creates and frees, addressed by the
 * slot's name. A file comes either from the settings, in init(), or from the file dialog, in
 * selectMediaFile(); both go through insertFileSource(), which sets overlaySource, may add a
 * volume strip for sound and calls recalcButtons() to match the controls. The play, loop and blend
 * handlers act on overlaySource and treat null as an empty slot. delMO() takes the overlay away
 * and empties the stored entry.
 */
#include "overlays/MOWidget.h"
#include "core/IManager.h"
#include "core/MOSource.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "sceneui/SceneUiShell.h"
#include "sources/AVSource.h"
#include "ui_MOWidget.h"

#include <QFileInfo>
#include <QShortcut>

namespace {
// One strip setting shared by all slots. A slot reads it while taking in a file, and its
// constructor may already restore one, so setVolumeStrip() has to come before the slots are built.
MOWidget::VolumeStrip& volumeStrips()
{
    static MOWidget::VolumeStrip strip;
    return strip;
}

// The position in this list is the blend code kept as item data and, through the combo box index,
// in "blend_index"; reordering would change the meaning of stored values.
const char* const kBlendNames[] = {"Normal", "Effect A", "Effect B", "Normal (black is alpha)",
                                   "Effect A (black is alpha)", "Effect B (black is alpha)"};
}

const QStringList MOWidget::movieExtensions{"mov", "mp4", "mp3", "wav", "m4v", "m4a"};
const QStringList MOWidget::pictureExtensions{"png", "jpg", "gif"};

void MOWidget::setVolumeStrip(const VolumeStrip& strip)
{
    volumeStrips() = strip;
}

MOWidget::MOWidget(QString slotName, QWidget* parent)
    : QWidget(parent), name(slotName), group("MO_OVERLAY_" + slotName), ui(new Ui::MOWidget)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground, true);
    ui->cmbBlend->setToolTip(tr("Blend mode"));
    for (int code = 0; code < 6; ++code)
        ui->cmbBlend->addItem(tr(kBlendNames[code]), code);
    init();
    recalcButtons();
}

// The overlay itself is the engine's.
MOWidget::~MOWidget() = default;

// Matching ignores case, so "CLIP.MP4" is "VIDEO". Sound files such as mp3 also count as "VIDEO";
// an unknown or missing suffix gives an empty type.
QString MOWidget::typeForFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty())
        return QString();
    if (movieExtensions.contains(suffix))
        return "VIDEO";
    if (pictureExtensions.contains(suffix))
        return "IMAGE";
    return QString();
}

QString MOWidget::shownName(const QString& fileName)
{
    // Keeps the end of the name, and with it the extension: 30 characters become "..." plus the
    // last 20.
    return fileName.size() > 20 ? "..." + fileName.right(20) : fileName;
}

QString MOWidget::fileFilter()
{
    return "Video Audio and Image files (*." + (movieExtensions + pictureExtensions).join(" *.") + ");;"
           + "Video/Audio files (*." + movieExtensions.join(" *.") + ");;" + "Image files (*."
           + pictureExtensions.join(" *.") + ")";
}

void MOWidget::init()
{
    SettingsManager settings;
    const QString type = settings.getStringValue("type", group);
    if (type.isEmpty())
        return;
    insertFileSource(type, settings.getStringValue("fname", group), true);
    const int index = settings.getValue("blend_index", group, -1).toInt();
    // Set after the file, because the change handler passes the mode to the overlay and does
    // nothing while there is none.
    ui->cmbBlend->setCurrentIndex(index < 0 ? 0 : index);
}

void MOWidget::on_cmdFile_clicked()
{
    selectMediaFile();
}

void MOWidget::selectMediaFile()
{
    QString dir = SettingsManager().getStringValue("default_dir", "MEDIA_OVERLAYS");
    if (dir.isEmpty())
        dir = getMoviesDir();
    const QString file = SceneUiShell::openFileName(this, tr("Add Video or Image"), dir, fileFilter());
    if (file.isEmpty())
        return;
    SettingsManager().setValue("default_dir", QFileInfo(file).absoluteFilePath(), "MEDIA_OVERLAYS");
    const QString type = typeForFile(file);
    if (!type.isEmpty())
        insertFileSource(type, file, false);
}

bool MOWidget::insertFileSource(QString type, QString file, bool restoring)
{
    if (!global_manager)
        return false;
    global_manager->logger_str("ADD MEDIA OVERLAY (FILE):" + type + "  " + file);
    MOSource* source = global_manager->addMediaOverlaySource(name, type, file);
    if (!source) {
        // The engine has logged why; a restored slot keeps its settings for
        // when the file is back.
        SceneUiShell::notify(tr("Media overlay"), tr("Cannot open %1").arg(QFileInfo(file).fileName()));
        recalcButtons();
        return false;
    }
    overlaySource = source;
    // The end comes from the player's side; the button is ours.
    QPointer<MOSource> finished = source;
    // Queued, so it runs later from the event loop, when the overlay may have been deleted or
    // replaced. The captured pointer is then null or differs from the current one, and the button
    // keeps its state.
    connect(source, &MOSource::onFinished, this, [this, finished] {
        // setChecked() does not emit clicked(), so deactivate() is not called for an overlay that
        // ended by itself.
        if (finished && finished == overlaySource)
            ui->cmdPlay->setChecked(false);
    }, Qt::QueuedConnection);
    if (source->hasAudio && source->avSource) {
        source->avSource->setAudioPreviewMode(true);
        const VolumeStrip& strips = volumeStrips();
        if (strips.make) {
            volumeWidget = strips.make(source->avSource);
            if (volumeWidget) {
                ui->verticalLayout_2->addWidget(volumeWidget);
                volumeWidget->show();
                if (strips.refreshLevel)
                    strips.refreshLevel(volumeWidget);
            }
        } else {
            source->avSource->setVolume(1.0);
        }
    }
    // Stored only after the engine accepted the file; a restored one is in the settings already.
    if (!restoring) {
        SettingsManager settings;
        settings.setValue("type", type, group);
        settings.setValue("fname", file, group);
    }
    recalcButtons();
    return true;
}

void MOWidget::recalcButtons()
{
    if (overlaySource) {
        ui->cmdPlay->show();
        ui->cmdDel->show();
        ui->cmdFile->hide();
        ui->lblNotes->hide();
        ui->chkLoop->setVisible(overlaySource->kind == MOSource::Movie);
        ui->cmbBlend->setVisible(overlaySource->allowsBlendMode());
        setToolTip(overlaySource->name);
        ui->lblFname->setText(shownName(overlaySource->name));
        ui->lblShortcut->setText("Alt+" + name);
        ui->lblShortcut->show();
        ui->lblFname->show();
    } else {
        ui->cmdPlay->hide();
        ui->cmdDel->hide();
        ui->lblFname->hide();
        ui->lblShortcut->hide();
        ui->chkLoop->hide();
        ui->cmbBlend->hide();
        ui->cmdFile->show();
        ui->lblNotes->show();
        ui->lblNotes->setText(tr("you can add video/audio files\n images (png/jpeg) \n animated gif"));
    }
}

void MOWidget::setupControlsState()
{
    // The caller has to make sure there is an overlay. Play calls this before activate(), so blend
    // mode and loop are set when the overlay starts.
    overlaySource->blendMode = ui->cmbBlend->currentData().toInt();
    overlaySource->setLoop(ui->chkLoop->isChecked());
}

void MOWidget::on_cmdPlay_clicked(bool checked)
{
    if (!overlaySource) {
        // A shortcut on an empty slot: Play must not come back pressed.
        ui->cmdPlay->setChecked(false);
        return;
    }
    if (checked) {
        setupControlsState();
        overlaySource->activate();
    } else {
        overlaySource->deactivate();
    }
}

void MOWidget::on_chkLoop_clicked(bool checked)
{
    if (overlaySource)
        overlaySource->setLoop(checked);
}

void MOWidget::on_cmbBlend_currentIndexChanged(int index)
{
    // Filling the combo box in the constructor moves its index to 0 and lands here; without this
    // return that 0 would overwrite "blend_index" before init() reads it.
    if (!overlaySource)
        return;
    overlaySource->blendMode = ui->cmbBlend->itemData(index).toInt();
    SettingsManager().setValue("blend_index", index, group);
}

// Call once per slot: a second QShortcut with the same keys would make both ambiguous, and neither
// would emit activated().
void MOWidget::setShortcut(QWidget* window)
{
    shortcut = new QShortcut(QKeySequence("Alt+" + name), window);
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, ui->cmdPlay, &QPushButton::click);
}

void MOWidget::on_cmdDel_clicked()
{
    // click() rather than setChecked(), so that on_cmdPlay_clicked() deactivates the overlay
    // before it is deleted.
    if (ui->cmdPlay->isChecked())
        ui->cmdPlay->click();
    delMO();
}

void MOWidget::delMO()
{
    // The strip reads the overlay's sound: it goes first.
    if (volumeWidget) {
        ui->verticalLayout_2->removeWidget(volumeWidget);
        delete volumeWidget;
        volumeWidget = nullptr;
    }
    if (overlaySource) {
        // Cleared first, so the slot holds no pointer to an overlay that is being freed.
        overlaySource = nullptr;
        // Stops the overlay and frees it with its player and textures.
        if (global_manager)
            global_manager->delMediaOverlaySource(name);
    }
    recalcButtons();
    SettingsManager settings;
    // An empty type is what init() reads as a free slot. "blend_index" stays stored.
    settings.setValue("type", QString(), group);
    settings.setValue("fname", QString(), group);
}

void MOWidget::updateAudioLevels()
{
    if (volumeWidget && volumeStrips().refreshLevel)
        volumeStrips().refreshLevel(volumeWidget);
}
