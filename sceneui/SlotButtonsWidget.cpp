/*
 * Switches a slot's overlay between the insert row and the command row, depending on whether the
 * slot has a source. The slot's newSource signal drives this: onNewSource drops the chroma panel
 * and rebuildState makes the command buttons afresh for the new type. Insert, filter, crop, remove
 * and setup clicks leave as signals for the owner, while playback, chroma and slide clicks are
 * handled here on the current source. Those handlers look the source up at each click and do
 * nothing if it is missing or of the wrong kind.
 */
#include "sceneui/SlotButtonsWidget.h"
#include "core/SceneSlot.h"
#include "core/VideoSource.h"
#include "sceneui/ChromaSettings.h"
#include "sceneui/SceneUiShell.h"
#include "sources/AVSource.h"
#include "sources/ImageSource.h"

#include "ui_SlotButtonsWidget.h"

#include <QDebug>
#include <QPushButton>

namespace {
struct Command
{
    const char* picture;
    const char* tip;
};

void clearRow(QLayout* row)
{
    // The widgets are deleted at once, so pointers to buttons of this row are dead afterwards. A
    // stretch item has no widget, and deleting null does nothing.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}
}

SlotButtonsWidget::SlotButtonsWidget(SceneSlot* slot, QWidget* parent)
    : QWidget(parent), ui(new Ui::SlotButtonsWidget), slot(slot)
{
    SceneUiShell::initResources();
    ui->setupUi(this);
    auto insert = [this](QHBoxLayout* row, const char* picture, const QString& tip, void (SlotButtonsWidget::*sig)()) {
        QPushButton* b = makeButton(picture, tip, 70);
        row->addWidget(b);
        // The click is wired straight to the signal, with no slot between. The insert buttons are
        // made once and later only hidden or shown with their row.
        connect(b, &QPushButton::clicked, this, sig);
    };
    insert(ui->ltInsertA, ":cam", tr("Insert a camera"), &SlotButtonsWidget::cameraClicked);
    insert(ui->ltInsertA, ":screen_capture", tr("Insert a window capture. Hold <b>Ctrl</b> for advanced"),
           &SlotButtonsWidget::applicationClicked);
    insert(ui->ltInsertB, ":video", tr("Insert a video file or image"), &SlotButtonsWidget::videoClicked);
    insert(ui->ltInsertB, ":guest", tr("Invite a Guest"), &SlotButtonsWidget::callClicked);

    rebuildState();
    connect(slot, &SceneSlot::newSource, this, &SlotButtonsWidget::onNewSource);
    // Both rows report the pointer through the same two signals, so the receiver need not know
    // which row is showing.
    for (SlotButtonsFrame* frame : {ui->frmFirstRow, ui->frmSecondRow}) {
        connect(frame, &SlotButtonsFrame::enterFrameArea, this, &SlotButtonsWidget::enterButtonsArea);
        connect(frame, &SlotButtonsFrame::leaveFrameArea, this, &SlotButtonsWidget::leaveButtonsArea);
    }
}

SlotButtonsWidget::~SlotButtonsWidget()
{
    // The panel is a window without a Qt parent, so nothing else deletes it with this widget.
    delete chroma;
    delete ui;
}

QPushButton* SlotButtonsWidget::makeButton(const QString& picture, const QString& tip, int size)
{
    auto* b = new QPushButton(this);
    b->setStyleSheet(QString("QPushButton{border-image: url(%1);border-radius: 1px;min-width: %2px;max-width: %2px;"
                             "min-height: %2px;max-height: %2px;}")
                         .arg(picture)
                         .arg(size));
    b->setFixedSize(size, size);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    // Keeps the picture's name readable from the button, since otherwise it exists only inside the
    // style sheet text.
    b->setProperty("picture", picture);
    return b;
}

// Repeats the choices of buildCmdButtons as data, so a button added or moved there must be changed
// here too. For VIDEO with loop on the result is filter, crop, remove, chroma, rewind, loop_on,
// play; the first three form the first row.
QStringList SlotButtonsWidget::commandPictures(const QString& type, bool loop)
{
    QStringList pictures = {":filter", ":crop", ":remove"};
    if (type == "VIDEO" || type == "CAM")
        pictures << ":chroma";
    if (type == "VIDEO")
        pictures << ":rewind" << (loop ? ":loop_on" : ":loop_off") << ":play";
    if (type == "CAM" || type == "CALL")
        pictures << ":cam_setup";
    if (type == "IMAGE")
        pictures << ":LEFT" << ":SLIDES" << ":RIGHT";
    return pictures;
}

bool SlotButtonsWidget::sourceLoops() const
{
    // The cast gives null for an empty slot as well as for a source of another kind, and both
    // count as not looping.
    auto* av = dynamic_cast<AVSource*>(slot->source());
    return av && av->loop;
}

void SlotButtonsWidget::buildCmdButtons()
{
    clearRow(ui->ltCmdA);
    clearRow(ui->ltCmdB);
    // clearRow has just deleted the loop button. Only VIDEO makes a new one, so for other types
    // the pointer must stay null for restyleLoopButton to skip it.
    loopBtn = nullptr;
    // This stretch and the one added after the buttons share the spare width, which centres the
    // row.
    ui->ltCmdA->addStretch();
    ui->ltCmdB->addStretch();

    // The action's type is left open because some buttons trigger a signal and others a slot of
    // this class. The button is returned for the loop case, which has to keep it.
    auto add = [this](QHBoxLayout* row, const char* picture, const QString& tip, auto action) {
        QPushButton* b = makeButton(picture, tip, 40);
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    add(ui->ltCmdA, ":filter", tr("Color Filter"), &SlotButtonsWidget::filterClicked);
    add(ui->ltCmdA, ":crop", tr("Crop"), &SlotButtonsWidget::cropClicked);
    add(ui->ltCmdA, ":remove", tr("Remove"), &SlotButtonsWidget::removeClicked);

    const QString& type = slot->type;
    if (type == "VIDEO" || type == "CAM")
        add(ui->ltCmdB, ":chroma", tr("Chroma (green key)"), &SlotButtonsWidget::onChroma);
    if (type == "VIDEO") {
        add(ui->ltCmdB, ":rewind", tr("Rewind"), &SlotButtonsWidget::onRewind);
        // The picture given here is only a start: restyleLoopButton then sets the one that matches
        // the source's loop flag.
        loopBtn = add(ui->ltCmdB, ":loop_off", tr("Loop"), &SlotButtonsWidget::onLoop);
        restyleLoopButton();
        add(ui->ltCmdB, ":play", tr("Play/Pause"), &SlotButtonsWidget::onPlayPause);
    }
    if (type == "CAM")
        add(ui->ltCmdB, ":cam_setup", tr("Camera setup"), &SlotButtonsWidget::cameraSetupClicked);
    // Uses the same picture as the camera setup but another signal, so the picture alone does not
    // identify the command.
    if (type == "CALL")
        add(ui->ltCmdB, ":cam_setup", tr("Guest room setup"), &SlotButtonsWidget::callRoomSetupClicked);
    if (type == "IMAGE") {
        add(ui->ltCmdB, ":LEFT", tr("Previous"), &SlotButtonsWidget::onSlideLeft);
        add(ui->ltCmdB, ":SLIDES", tr("Slides setup"), &SlotButtonsWidget::onSlides);
        add(ui->ltCmdB, ":RIGHT", tr("Forward"), &SlotButtonsWidget::onSlideRight);
    }
    ui->ltCmdA->addStretch();
    ui->ltCmdB->addStretch();
}

void SlotButtonsWidget::rebuildState()
{
    // The command buttons are built while both rows may be hidden, and shown when complete. When
    // the source goes, they are only hidden and remain until the next build.
    if (slot->source()) {
        ui->frmFirstRow->hide();
        buildCmdButtons();
        ui->frmSecondRow->show();
    } else {
        ui->frmFirstRow->show();
        ui->frmSecondRow->hide();
    }
}

void SlotButtonsWidget::onNewSource()
{
    // The chroma-key panel edits the previous source's record.
    if (chroma) {
        chroma->close();
        chroma->deleteLater();
        // Cleared at once, although deleteLater destroys the panel later, so that the next
        // onChroma opens a new panel on the new source's record.
        chroma = nullptr;
    }
    rebuildState();
}

void SlotButtonsWidget::onPlayPause()
{
    if (VideoSource* s = slot->source())
        s->play_pause();
}

void SlotButtonsWidget::onRewind()
{
    if (auto* av = dynamic_cast<AVSource*>(slot->source()))
        av->restartVideo();
}

void SlotButtonsWidget::onLoop()
{
    // Only the flag is flipped here. The button is then restyled from the source itself, so it
    // shows loop_off when there is no AVSource.
    if (auto* av = dynamic_cast<AVSource*>(slot->source()))
        av->loop = !av->loop;
    restyleLoopButton();
}

void SlotButtonsWidget::restyleLoopButton()
{
    if (!loopBtn)
        return;
    const QString picture = sourceLoops() ? ":loop_on" : ":loop_off";
    loopBtn->setProperty("picture", picture);
    loopBtn->setStyleSheet(QString("QPushButton{border-image: url(%1);border-radius: 1px;min-width: 40px;"
                                   "max-width: 40px;min-height: 40px;max-height: 40px;}")
                               .arg(picture));
}

void SlotButtonsWidget::onChroma()
{
    if (!chroma) {
        VideoSource* source = slot->source();
        if (!source)
            return;
        // The panel works through a pointer into the source, so it must not be used after that
        // source is gone. It is reused on later clicks until onNewSource drops it.
        chroma = new ChromaSettings(&source->chroma);
    }
    chroma->show();
    chroma->raise();
}

// The slides belong to the slot's picture source.
static ImageSource* pictureSource(SceneSlot* slot)
{
    // Null for a missing slot, an empty one or a source that is not an ImageSource, which turns
    // the three slide commands into no-ops.
    return slot ? dynamic_cast<ImageSource*>(slot->source()) : nullptr;
}

void SlotButtonsWidget::onSlides()
{
    if (ImageSource* src = pictureSource(slot))
        src->showSlidesSetup();
}

void SlotButtonsWidget::onSlideLeft()
{
    if (ImageSource* src = pictureSource(slot))
        src->switchImage(false);
}

void SlotButtonsWidget::onSlideRight()
{
    if (ImageSource* src = pictureSource(slot))
        src->switchImage(true);
}
