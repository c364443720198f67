#include "output/AirInterleaver.h"

#include <algorithm>

namespace {

bool earlier(const AirInterleaver::FramePtr& a, const AirInterleaver::FramePtr& b)
{
    return a->timestamp < b->timestamp;
}

}

void AirInterleaver::clear()
{
    audio.clear();
    video.clear();
    newestAudio = -1;
    newestVideo = -1;
}

void AirInterleaver::addAudio(FramePtr frame)
{
    newestAudio = std::max(newestAudio, qint64(frame->timestamp));
    audio.push_back(std::move(frame));
}

void AirInterleaver::addVideo(FramePtr frame)
{
    newestVideo = std::max(newestVideo, qint64(frame->timestamp));
    video.push_back(std::move(frame));
}

AirInterleaver::Window AirInterleaver::takeReady()
{
    Window window;
    // Sound may go up to and including the newest picture's stamp: a later
    // picture at that stamp still goes after it.
    while (!audio.empty()) {
        const qint64 ts = qint64(audio.front()->timestamp);
        if (ts > newestVideo && ts + kMaxWaitMs > newestAudio)
            break;
        window.push_back(std::move(audio.front()));
        audio.pop_front();
    }
    // A picture waits until the sound is beyond its stamp: sound at the same
    // stamp may still come, and goes first.
    while (!video.empty()) {
        const qint64 ts = qint64(video.front()->timestamp);
        if (ts >= newestAudio && ts + kMaxWaitMs > newestVideo)
            break;
        window.push_back(std::move(video.front()));
        video.pop_front();
    }
    // Stable: the sound, taken first, stays first on equal stamps.
    std::stable_sort(window.begin(), window.end(), earlier);
    return window;
}

AirInterleaver::Window AirInterleaver::takeAll()
{
    Window window;
    for (std::deque<FramePtr>* list : {&audio, &video}) {
        for (FramePtr& f : *list)
            window.push_back(std::move(f));
        list->clear();
    }
    std::stable_sort(window.begin(), window.end(), earlier);
    return window;
}
