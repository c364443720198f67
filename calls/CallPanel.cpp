/*
 * Owns the call rooms, shows the chosen ones in a vertical layout and passes programme pictures on
 * to the call sources. Rooms are made once, hidden and without a parent; selectRoomDialog() puts
 * one into the layout and hideCallWidget() takes it out again without deleting it.
 * sendVideoFrame() packs each picture into the panel's own memory before handing it out, and a
 * timer refreshes the volume strips while the panel is visible.
 */
#include "calls/CallPanel.h"
#include "calls/CallPreviewBox.h"
#include "calls/CallRoomSelectDialog.h"
#include "calls/CallSource.h"
#include "calls/CallWidget.h"
#include "platform/PixelBuffer.h"
#include "sceneui/CVolumeWidget.h"
#include "sceneui/SceneUiShell.h"
#include "ui_CallPanel.h"

#include <QDebug>
#include <cstring>
#include <exception>

// Atomic because existingInstance() may read it from other threads while the GUI thread sets it.
std::atomic<CallPanel*> CallPanel::panel{nullptr};

CallPanel* CallPanel::instance()
{
    CallPanel* p = panel.load();
    if (!p) {
        // Kept until the program ends, like the rooms and their call clients.
        p = new CallPanel();
        // Stored only after the constructor has returned, so other threads never get a half-built
        // panel.
        panel.store(p);
    }
    return p;
}

CallPanel* CallPanel::existingInstance()
{
    return panel.load();
}

CallPanel::CallPanel()
    : QWidget(nullptr), chooser(new CallRoomSelectDialog(nullptr)), ui(new Ui::CallPanel),
      frame(new unsigned char[kFrameBytes])
{
    ui->setupUi(this);
    setWindowTitle("Call Panel");
    setWindowFlags(windowFlags() | Qt::Window | Qt::WindowStaysOnTopHint);
    QPalette pal = palette();
    const QPixmap pattern(":PATTERN");
    if (!pattern.isNull())
        pal.setBrush(QPalette::All, backgroundRole(), QBrush(pattern));
    setPalette(pal);
    initRooms();
    // The timer is both a member and a child. Members are destroyed before the QWidget base
    // deletes its children, and the timer leaves the child list as it goes, so it is not deleted
    // twice.
    levelTimer.setParent(this);
    connect(&levelTimer, &QTimer::timeout, this, &CallPanel::updateAudioLevels);
}

CallPanel::~CallPanel()
{
    if (panel.load() == this)
        panel.store(nullptr);
    // Rooms never chosen have no parent, so nothing else would delete them; those in the layout
    // leave the panel's child list when deleted.
    qDeleteAll(rooms);
}

void CallPanel::initRooms()
{
    const QStringList names = {"A", "B", "C"};
    for (int i = 0; i < names.size(); ++i)
        rooms.insert(names[i], new CallWidget(i, names[i], nullptr));
}

QString CallPanel::selectRoomDialog()
{
    if (SceneUiShell::runDialog(chooser.get()) != QDialog::Accepted)
        return QString();
    const QString code = chooser->code();
    CallWidget* room = getCallWidgetByName(code);
    if (!room)
        return QString();
    // Removing first moves a room that is already shown to the bottom instead of listing it twice.
    ui->verticalLayout->removeWidget(room);
    ui->verticalLayout->addWidget(room);
    room->startCall();
    room->show();
    show();
    return code;
}

CallWidget* CallPanel::getCallWidgetByName(QString name) const
{
    // "Rooma" becomes "ROOMA" and then "A". Spaces are not trimmed, so "Room B" gives " B" and
    // finds nothing.
    return rooms.value(name.toUpper().remove("ROOM"), nullptr);
}

void CallPanel::hideCallWidget(CallWidget* room)
{
    if (!room)
        return;
    // Taking a widget out of a layout neither hides it nor changes its parent, hence the separate
    // hide().
    ui->verticalLayout->removeWidget(room);
    room->hide();
    for (CallWidget* r : rooms)
        r->adjustSize();
    adjustSize();
}

QList<CallWidget*> CallPanel::shownRooms() const
{
    QList<CallWidget*> list;
    for (int i = 0; i < ui->verticalLayout->count(); ++i)
        if (auto* room = qobject_cast<CallWidget*>(ui->verticalLayout->itemAt(i)->widget()))
            list.append(room);
    return list;
}

void CallPanel::sendVideoFrame(PixelBuffer* buffer, int width, int height)
{
    if (!buffer || width <= 0 || height <= 0)
        return;
    // The picture must be the size it claims, rows at least width x 4 bytes
    // apart, and fit the panel's memory.
    const qint64 rowBytes = qint64(width) * 4;
    // The 64-bit product cannot wrap. 1920x1080 needs 8294400 bytes and just fits; 1920x1088 needs
    // 8355840 and is dropped.
    if (buffer->width() != width || buffer->height() != height || buffer->bytesPerRow() < rowBytes
        || rowBytes * height > kFrameBytes) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            qDebug() << "CALL PANEL: picture dropped:" << width << "x" << height << "in a buffer of"
                     << buffer->width() << "x" << buffer->height() << "rows of" << buffer->bytesPerRow();
        return;
    }
    buffer->lock();
    const uint8_t* base = buffer->baseAddress();
    if (!base) {
        buffer->unlock();
        return;
    }
    const int stride = buffer->bytesPerRow();
    // Rows are packed without padding: at width 1000 and a stride of 4096, row 2 is read from byte
    // 8192 and written to byte 8000.
    if (stride == rowBytes) {
        std::memcpy(frame.get(), base, size_t(rowBytes * height));
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(frame.get() + rowBytes * y, base + qint64(stride) * y, size_t(rowBytes));
    }
    buffer->unlock();
    const int bytes = int(rowBytes * height);
    // The sources share one block of memory, which the next picture overwrites.
    for (CallSource* source : CallSource::getAllCalls())
        source->sendVideoBuffer(frame.get(), bytes, width, height);
}

void CallPanel::updateAudioLevels()
{
    for (CallWidget* room : rooms) {
        CVolumeWidget* strip = room->previewBox() ? room->previewBox()->levelStrip() : nullptr;
        if (!strip)
            continue;
        // Caught per room, so one failing strip neither stops the others nor throws into Qt's
        // event loop.
        try {
            strip->refreshLevel();
        } catch (const std::exception& e) {
            qDebug() << "CALL PANEL: level refresh failed:" << e.what();
        } catch (...) {
            qDebug() << "CALL PANEL: level refresh failed";
        }
    }
}

// show() and hide() both come through here, so the levels are read ten times a second only while
// the panel is shown.
void CallPanel::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (visible)
        levelTimer.start(100);
    else
        levelTimer.stop();
}
