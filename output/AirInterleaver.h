#pragma once
#include "output/Frame.h"

#include <QtGlobal>
#include <deque>
#include <memory>
#include <vector>

// Audio and video frames of a live stream waiting to be merged by time stamp.
// A window is cut once both sounds and pictures have reached the flush point:
// every frame up to the earlier of the two newest time stamps goes out, in time
// order; later frames wait for the next window. Not locked: the live session
// calls it under its frame-list mutex.
class AirInterleaver
{
public:
    static constexpr quint64 kWindowMs = 300;

    using FramePtr = std::unique_ptr<Frame>;
    using Window = std::vector<FramePtr>;

    // Empty lists, flush point at the first window.
    void clear();
    void addAudio(FramePtr frame);
    void addVideo(FramePtr frame);
    // The next window, once both lists reach the flush point (empty before):
    // the frames up to the cut in time order; the flush point moves on by one
    // window.
    Window takeWindow();
    // Every frame still waiting, in time order (the end of a stream).
    Window takeAll();

    quint64 flushPoint() const { return flushAt; }
    int waitingAudio() const { return int(audio.size()); }
    int waitingVideo() const { return int(video.size()); }

private:
    std::deque<FramePtr> audio;
    std::deque<FramePtr> video;
    quint64 flushAt = kWindowMs;
};
