#pragma once
#include "output/Frame.h"

#include <QtGlobal>
#include <deque>
#include <memory>
#include <vector>

// Audio and video frames of a live stream waiting to be merged by time stamp.
// A frame goes on as soon as the other stream has passed its time stamp, so
// that nothing later can come in before it: sound once a picture at or after
// its stamp has arrived, a picture once sound beyond its stamp has arrived
// (sound goes first on equal stamps). Each stream's stamps never go back.
// A stream that stops holds the other back for at most kMaxWaitMs of the
// other's own time; its frames that come later go on at once. Not locked:
// the live session calls it under its frame-list mutex.
class AirInterleaver
{
public:
    static constexpr qint64 kMaxWaitMs = 1000;

    using FramePtr = std::unique_ptr<Frame>;
    using Window = std::vector<FramePtr>;

    // Empty lists, nothing seen of either stream.
    void clear();
    void addAudio(FramePtr frame);
    void addVideo(FramePtr frame);
    // The frames that may go on now, in time order (sound first on equal
    // stamps); empty when none may.
    Window takeReady();
    // Every frame still waiting, in time order (the end of a stream).
    Window takeAll();

    int waitingAudio() const { return int(audio.size()); }
    int waitingVideo() const { return int(video.size()); }

private:
    std::deque<FramePtr> audio;
    std::deque<FramePtr> video;
    // The newest stamp each stream has brought, -1 before its first frame.
    qint64 newestAudio = -1;
    qint64 newestVideo = -1;
};
