/*
 * Stacks three pages over a scene slot: a blank one, the buttons and the crop selector. Pointer
 * entry and exit switch between blank and buttons, while a crop keeps its page until a selection
 * or a cancel. The insert handlers turn a choice into a type, a name and extra info and meet in
 * insertSource, which changes the slot first and then rebuilds the buttons. A dismissed dialog or
 * an empty answer leaves the slot as it was.
 */
#include "sceneui/SlotWidget.h"
#include "calls/CallPanel.h"
#include "core/SceneSlot.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "core/VideoSource.h"
#include "sceneui/CamSettings.h"
#include "sceneui/CaptureSelectDialog.h"
#include "sceneui/CaptureWindowSelectDialog.h"
#include "sceneui/FiltersDialog.h"
#include "sceneui/RubberBand.h"
#include "sceneui/SceneUiShell.h"
#include "sceneui/SlotButtonsWidget.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QStackedWidget>
#include <QVBoxLayout>

// Sound suffixes belong here too, so an mp3 becomes a VIDEO source. fileType and fileFilter both
// read these lists, which keeps the chooser and the type check in step.
const QStringList SlotWidget::videoExtensions = {"mov", "mp4", "mp3", "wav", "m4v", "m4a"};
const QStringList SlotWidget::imageExtensions = {"png", "jpg", "bmp"};

SlotWidget::SlotWidget(SceneSlot* slot, QWidget* parent)
    : QWidget(parent), sceneSlot(slot), pages(new QStackedWidget(this)), slotButtons(new SlotButtonsWidget(slot, this)),
      selector(new RubberBand(this))
{
    // Without this, Qt paints no style sheet background on a QWidget subclass that has no
    // paintEvent of its own.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages);
    // The order of these calls fixes the page numbers used below: 0 blank, 1 buttons, 2 crop
    // selector.
    pages->addWidget(new QWidget(pages));
    pages->addWidget(slotButtons);
    pages->addWidget(selector);
    pages->setCurrentIndex(slot->source() ? 0 : 1);

    connect(slotButtons, &SlotButtonsWidget::applicationClicked, this, &SlotWidget::onInsertScreenCapture);
    connect(slotButtons, &SlotButtonsWidget::cameraClicked, this, &SlotWidget::onInsertCamera);
    connect(slotButtons, &SlotButtonsWidget::videoClicked, this, &SlotWidget::onInsertVideo);
    connect(slotButtons, &SlotButtonsWidget::removeClicked, this, &SlotWidget::onRemoveSource);
    connect(slotButtons, &SlotButtonsWidget::cropClicked, this, &SlotWidget::onCrop);
    connect(slotButtons, &SlotButtonsWidget::filterClicked, this, &SlotWidget::onFilterSelection);
    connect(slotButtons, &SlotButtonsWidget::cameraSetupClicked, this, &SlotWidget::onCameraSettings);
    connect(slotButtons, &SlotButtonsWidget::callClicked, this, &SlotWidget::onInsertCall);
    connect(slotButtons, &SlotButtonsWidget::callRoomSetupClicked, this, &SlotWidget::onCallRoomSetup);
    connect(slotButtons, &SlotButtonsWidget::enterButtonsArea, this, &SlotWidget::enterButtonsArea);
    connect(slotButtons, &SlotButtonsWidget::leaveButtonsArea, this, &SlotWidget::leaveButtonsArea);
    connect(selector, &RubberBand::rectSelected, this, &SlotWidget::onRegionSelected);
    // Just the page changes, so the crop that onCrop reset stays reset after a cancel.
    connect(selector, &RubberBand::canceled, this, [this] { pages->setCurrentIndex(1); });
}

int SlotWidget::page() const
{
    return pages->currentIndex();
}

void SlotWidget::insertSource(QString type, QString name, QVariant info)
{
    sceneSlot->insertSource(type, name, info);
    slotButtons->rebuildState();
    pages->setCurrentIndex(1);
}

QString SlotWidget::fileType(const QString& path)
{
    // This is the part after the last dot: "a.b.MP4" gives "MP4", which matches "mp4". A name
    // without a dot matches nothing.
    const QString suffix = QFileInfo(path).suffix();
    for (const QString& e : videoExtensions)
        if (suffix.compare(e, Qt::CaseInsensitive) == 0)
            return "VIDEO";
    for (const QString& e : imageExtensions)
        if (suffix.compare(e, Qt::CaseInsensitive) == 0)
            return "IMAGE";
    return QString();
}

QString SlotWidget::fileFilter()
{
    // The separator supplies the wildcard for each entry but the first, whose "*." stands in the
    // pattern below: pictures become "*.png *.jpg *.bmp".
    const QString all = (videoExtensions + imageExtensions).join(" *.");
    return QString("Video Audio and Image files (*.%1);;Video/Audio files (*.%2);;Image files (*.%3)")
        .arg(all, videoExtensions.join(" *."), imageExtensions.join(" *."));
}

QRectF SlotWidget::cropFromSelection(const QRect& r, QSize size)
{
    const float W = float(size.width());
    const float H = float(size.height());
    if (W <= 0 || H <= 0)
        return QRectF();
    const float x = float(r.left()) / W;
    // QRect's bottom() is the last row inside the selection, hence the 1 here and in the extents.
    // On a 200 x 100 widget, columns 50 to 149 and rows 10 to 59 give x 0.25, y (100 - 59 - 1) /
    // 100 = 0.4, w 0.5 and h 0.5.
    const float y = (H - float(r.bottom()) - 1) / H;
    const float w = float(r.right() - r.left() + 1) / W;
    const float h = float(r.bottom() - r.top() + 1) / H;
    return QRectF(x, y, w, h);
}

QString SlotWidget::screenName(int id, bool needCursor, bool needSystemCursor)
{
    // An id of -1003 gives SCREENAREA_3_NEEDCURSOR_SYSTEMCURSOR. Both cursor marks are fixed for a
    // zone, whatever the two flags say.
    if (id < 0)
        return QString("SCREENAREA_%1_NEEDCURSOR_SYSTEMCURSOR").arg((-id) % 1000);
    QString name = QString("SCREEN_%1").arg(id);
    if (needCursor)
        name += "_NEEDCURSOR";
    if (needSystemCursor)
        name += "_SYSTEMCURSOR";
    return name;
}

QVariant SlotWidget::screenInfo(int id)
{
    // Must match screenName's arithmetic, so that name and info carry the same number.
    return id < 0 ? (-id) % 1000 : id;
}

void SlotWidget::onInsertScreenCapture()
{
    // A plain click takes zone 0 at once; holding Control opens the chooser. The info here is a
    // list, while screenInfo gives a single number.
    if (!(QApplication::keyboardModifiers() & Qt::ControlModifier)) {
        insertSource("SCREEN", "SCREENAREA_0_NEEDCURSOR", QVariantList{1000, 0});
        return;
    }
    CaptureWindowSelectDialog dialog(nullptr);
    if (SceneUiShell::runDialog(&dialog) != QDialog::Accepted)
        return;
    const int id = dialog.selectedId();
    insertSource("SCREEN", screenName(id, dialog.needCursor(), dialog.needSystemCursor()), screenInfo(id));
}

void SlotWidget::onInsertCamera()
{
    CaptureSelectDialog dialog(CaptureVideoDevices, nullptr);
    if (SceneUiShell::runDialog(&dialog) != QDialog::Accepted || dialog.selectedDevice().isEmpty())
        return;
    insertSource("CAM", dialog.selectedDevice(), QString());
}

void SlotWidget::onInsertVideo()
{
    SettingsManager settings("MainWindow");
    QString dir = settings.getStringValue("video_default_dir");
    if (dir.isEmpty())
        dir = getMoviesDir();
    const QString file = SceneUiShell::openFileName(this, tr("Add Video or Image"), dir, fileFilter());
    if (file.isEmpty())
        return;
    // Stored before the type check, so a file that is turned down still sets where the next
    // chooser opens.
    settings.setValue("video_default_dir", QFileInfo(file).absoluteFilePath());
    const QString type = fileType(file);
    if (type.isEmpty()) {
        qDebug() << "NOT A VIDEO, SOUND OR PICTURE FILE:" << file;
        return;
    }
    insertSource(type, file, QVariant());
}

void SlotWidget::onInsertCall()
{
    // The panel starts the chosen room's call; the engine binds the room's
    // call source when it makes the "CALL" source of that name.
    const QString room = CallPanel::instance()->selectRoomDialog();
    if (room.isEmpty())
        return;
    insertSource("CALL", room, QVariant());
}

void SlotWidget::onCallRoomSetup()
{
    CallPanel* panel = CallPanel::instance();
    panel->show();
    panel->raise();
}

void SlotWidget::onRemoveSource()
{
    sceneSlot->deleteSource();
    slotButtons->rebuildState();
}

void SlotWidget::onCrop()
{
    // Cleared first, as the new selection is measured in fractions of the whole slot, not of an
    // earlier crop.
    sceneSlot->resetCrop();
    pages->setCurrentIndex(2);
}

void SlotWidget::onRegionSelected(QRect inRect)
{
    sceneSlot->crop(cropFromSelection(inRect, size()));
    pages->setCurrentIndex(1);
}

void SlotWidget::onFilterSelection()
{
    // The dialog has no parent and show() does not wait, so WA_DeleteOnClose is what frees it.
    auto* filters = new FiltersDialog(sceneSlot);
    filters->setAttribute(Qt::WA_DeleteOnClose);
    filters->show();
}

void SlotWidget::onCameraSettings()
{
    qDebug() << "ON CAMERA SETTINGS";
    VideoSource* source = sceneSlot->source();
    // Only cameras and capture cards have formats to choose from.
    if (!CamSettings::canOpen(source)) {
        qDebug() << "NO CAPTURE FORMATS FOR THIS SOURCE";
        return;
    }
    CamSettings dialog(source);
    SceneUiShell::runDialog(&dialog);
}

void SlotWidget::enterEvent(QEvent*)
{
    if (pages->currentIndex() != 2)
        pages->setCurrentIndex(1);
}

void SlotWidget::leaveEvent(QEvent*)
{
    // Page 2 stays when the pointer leaves, so a drag past the edge does not lose the selector.
    if (pages->currentIndex() == 1)
        pages->setCurrentIndex(0);
}
