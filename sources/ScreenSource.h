#pragma once
#include "sources/WindowAndScreenSource.h"

#include <QRect>
#include <memory>
#include <vector>

class X11DisplayStream;
struct X11Image;

// The whole main screen as a video source. Frames come from a display
// stream on its own thread; the newest one is kept and drawn on each video
// tick. A screen area is the same picture with the area handed to the slot
// as a crop (newCaptureArea).
class ScreenSource : public WindowAndScreenSource
{
    Q_OBJECT
    Q_PROPERTY(QRect captureArea READ getCaptureArea)
    Q_PROPERTY(QRect screenRect READ getScreenRect)
public:
    // `systemCursor`: the system draws its pointer into the frames.
    explicit ScreenSource(bool systemCursor, QObject* parent = nullptr);
    ~ScreenSource() override;

    void init(bool ownCursor);
    void beforeDraw() override {}
    bool draw(unsigned tick, int* w, int* h) override;
    void play_pause() override;
    void shutdown() override;

    void createDisplayStream(float fps, bool showCursor);
    void startDisplayStream();
    void stopDisplayStream();
    bool isRunning() const { return running; }

    QRect getCaptureArea() const { return captureArea; }
    QRect getScreenRect() const { return screenRect; }
    // Frames taken so far (tests).
    int framesTaken() const { return frameCount; }

    // How long a stop waits for the stream to report.
    static constexpr int stopWaitMs = 2000;

public slots:
    void setArea(QRect area);

signals:
    void newCaptureArea(QRect r, QRect rs);

private:
    void onFrame(int status, X11Image* frame);

    QRect screenRect{QPoint(0, 0), QPoint(-1, -1)};
    QRect captureArea{QPoint(0, 0), QPoint(-1, -1)};
    std::unique_ptr<X11DisplayStream> stream;
    std::unique_ptr<X11Desktop> pointerDesktop; // the stream thread's pointer queries
    bool running = false;
    // The newest frame, exchanged with the stream under bufferLock.
    std::vector<uint8_t> newest;
    int newestStride = 0;
    bool newFrame = false;
    std::atomic<int> frameCount{0};
    bool firstDraw = true;
    bool missLogged = false;
};
