#pragma once
#include "platform/X11Desktop.h"
#include "sources/WindowAndScreenSource.h"

#include <QList>
#include <memory>

class VideoRingBuffer;

// One window of any program as a video source: grabbed on each screen
// capture tick into a ring of three frames, drawn on each video tick.
class WindowSource : public WindowAndScreenSource
{
    Q_OBJECT
public:
    explicit WindowSource(QObject* parent = nullptr);
    ~WindowSource() override;

    // Stored windows are checked by program and title: a number now used by
    // another program is not captured (see resolveWindow).
    void init(unsigned int windowNumber, bool needCursor);
    void beforeDraw() override;
    bool draw(unsigned tick, int* w, int* h) override;
    void getMouseCursorInfo() override;

    unsigned int window() const { return windowNumber; }

    // Notes which program and title a window number stands for ("ScreenCapture"
    // settings), so that a later start can tell the same window again.
    static void rememberWindow(const X11WindowInfo& info);
    // The window to capture for a stored number: itself while it belongs to
    // the stored program, else the listed window of that program and title,
    // else 0 (nothing is captured).
    static unsigned int matchWindow(unsigned int id, const QString& owner, const QString& title,
                                    const QList<X11WindowInfo>& windows);

private:
    bool getScreenshotData(X11Image& image);
    unsigned int resolveWindow(unsigned int id);

    unsigned int windowNumber = 0;
    std::unique_ptr<X11Desktop> desktop; // the screen-capture thread's connection
    std::unique_ptr<VideoRingBuffer> ring;
    bool reallocate = true;
    X11Image grabbed;
};
