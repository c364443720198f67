#pragma once
#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;

namespace zvrtc {

// The source of the local video track: programme pictures, already I420,
// go to the appsrc of the current pipeline (the encoder's input). Pictures
// that come while no pipeline is there go nowhere.
class ZVVideoSource
{
public:
    ZVVideoSource() = default;
    ~ZVVideoSource();
    ZVVideoSource(const ZVVideoSource&) = delete;
    ZVVideoSource& operator=(const ZVVideoSource&) = delete;

    // The pipeline registers its appsrc here and removes it before it stops.
    void AddOrUpdateSink(GstElement* appsrc);
    void RemoveSink(GstElement* appsrc);
    bool hasSink();

    // Takes the buffer (tightly packed I420 of width x height). A picture of
    // another size than the last one changes the appsrc's caps; the source
    // neither scales nor drops pictures itself.
    void OnFrameCaptured(GstBuffer* i420, int width, int height);

private:
    std::mutex mutex;
    GstElement* sink = nullptr;
    int capsWidth = 0;
    int capsHeight = 0;
};

}
