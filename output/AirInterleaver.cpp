#include "output/AirInterleaver.h"

#include <algorithm>

namespace {

// Orders a window by time stamp.
bool caseInsensitiveLessThan(const AirInterleaver::FramePtr& a, const AirInterleaver::FramePtr& b)
{
    return a->timestamp < b->timestamp;
}

}

void AirInterleaver::clear()
{
    audio.clear();
    video.clear();
    flushAt = kWindowMs;
}

void AirInterleaver::addAudio(FramePtr frame)
{
    audio.push_back(std::move(frame));
}

void AirInterleaver::addVideo(FramePtr frame)
{
    video.push_back(std::move(frame));
}

AirInterleaver::Window AirInterleaver::takeWindow()
{
    if (audio.empty() || video.empty())
        return {};
    const quint64 lastAudio = audio.back()->timestamp;
    const quint64 lastVideo = video.back()->timestamp;
    if (lastAudio < flushAt || lastVideo < flushAt)
        return {};
    const quint64 cutAt = std::min(lastAudio, lastVideo);

    Window window;
    for (std::deque<FramePtr>* list : {&audio, &video}) {
        while (!list->empty() && list->front()->timestamp <= cutAt) {
            window.push_back(std::move(list->front()));
            list->pop_front();
        }
    }
    // Stable: at equal time stamps the sound goes first.
    std::stable_sort(window.begin(), window.end(), caseInsensitiveLessThan);
    flushAt += kWindowMs;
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
    std::stable_sort(window.begin(), window.end(), caseInsensitiveLessThan);
    return window;
}
