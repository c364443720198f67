#pragma once
#include <QMap>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

class CallRoomSelectDialog;
class CallWidget;
class PixelBuffer;

namespace Ui {
class CallPanel;
}

// The process-wide window that holds the call rooms A, B and C and shows the
// ones in use. The slots ask it for a room, the engine looks rooms up by name
// and hands it the programme picture for the guests.
class CallPanel : public QWidget
{
    Q_OBJECT
public:
    // The largest picture handed to the guests: 1920x1080 BGRA.
    static constexpr int kFrameBytes = 1920 * 1080 * 4;

    // The one panel, made without parent on first use (GUI thread).
    static CallPanel* instance();
    // The panel if it was made already, else null (any thread).
    static CallPanel* existingInstance();

    ~CallPanel() override;

    // Runs the room chooser; returns "A", "B" or "C", or empty when cancelled.
    QString selectRoomDialog();
    // The room for a name upper-cased with every "ROOM" removed, or null.
    CallWidget* getCallWidgetByName(QString name) const;
    // Takes a room out of the panel (its call source shut down).
    void hideCallWidget(CallWidget* room);
    // Copies the programme picture and hands it to every call source
    // (video worker). A buffer whose size disagrees with width and height, or
    // larger than kFrameBytes, is dropped.
    void sendVideoFrame(PixelBuffer* buffer, int width, int height);

    // Rooms in the panel's layout, top first.
    QList<CallWidget*> shownRooms() const;
    bool isRefreshingLevels() const { return levelTimer.isActive(); }
    // The room chooser the panel runs (tests answer it).
    CallRoomSelectDialog* roomChooser() const { return chooser.get(); }

    void setVisible(bool visible) override;

public slots:
    void updateAudioLevels();

private:
    CallPanel();
    void initRooms();

    std::unique_ptr<CallRoomSelectDialog> chooser;
    std::unique_ptr<Ui::CallPanel> ui;
    QMap<QString, CallWidget*> rooms;
    QTimer levelTimer;
    std::unique_ptr<unsigned char[]> frame;

    static std::atomic<CallPanel*> panel;
};
