/*
 * Passes captured I420 pictures to the appsrc of the current pipeline, one sink at a time. The
 * source holds its own reference to the sink and remembers the last picture size, so caps are sent
 * only when the size or the sink changes. The mutex covers just these fields; GStreamer is pushed
 * to outside it.
 */
#include "calls/ZVVideoSource.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace zvrtc {

ZVVideoSource::~ZVVideoSource()
{
    if (sink)
        gst_object_unref(sink);
}

void ZVVideoSource::AddOrUpdateSink(GstElement* appsrc)
{
    gst_object_ref(appsrc);
    GstElement* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        old = sink;
        sink = appsrc;
        // Forgets the size so that the next picture sets caps on the new appsrc, even at unchanged
        // dimensions.
        capsWidth = capsHeight = 0;
    }
    if (old)
        gst_object_unref(old);
}

void ZVVideoSource::RemoveSink(GstElement* appsrc)
{
    GstElement* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A late removal of an already replaced appsrc must not detach its successor.
        if (sink != appsrc)
            return;
        old = sink;
        sink = nullptr;
    }
    gst_object_unref(old);
}

bool ZVVideoSource::hasSink()
{
    std::lock_guard<std::mutex> lock(mutex);
    return sink != nullptr;
}

// Takes ownership of i420: it is released here without a sink, otherwise handed over by the push.
void ZVVideoSource::OnFrameCaptured(GstBuffer* i420, int width, int height)
{
    GstElement* target = nullptr;
    bool newCaps = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (sink) {
            target = GST_ELEMENT(gst_object_ref(sink));
            newCaps = width != capsWidth || height != capsHeight;
            capsWidth = width;
            capsHeight = height;
        }
    }
    if (!target) {
        gst_buffer_unref(i420);
        return;
    }
    if (newCaps) {
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                            width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 25,
                                            1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        // Caps go before the buffer, since they tell the pipeline how to read its bytes.
        gst_app_src_set_caps(GST_APP_SRC(target), caps);
        gst_caps_unref(caps);
    }
    gst_app_src_push_buffer(GST_APP_SRC(target), i420);
    gst_object_unref(target);
}

}
