/*
 * Feeds solid I420 pictures to a ZVVideoSource and reads them back from a small appsrc-to-appsink
 * pipeline. Each picture has its own luma value, so a sample pulled at the far end can be matched
 * to the picture that went in. The sink is registered, used and removed in turn, and the pictures
 * sent before and after that span must not arrive.
 */
#include "calls/GstRuntime.h"
#include "calls/ZVVideoSource.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

using zvrtc::ZVVideoSource;

namespace {

GstBuffer* picture(int width, int height, guint8 luma)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(width), guint(height));
    GstBuffer* b = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_buffer_memset(b, 0, luma, GST_VIDEO_INFO_SIZE(&info));
    return b;
}

} // namespace

// Pictures go to the registered appsrc at the size they come in; before a
// sink is there, or after it is removed, they go nowhere.
TEST(ZVVideoSource, PicturesReachTheSinkAtTheirOwnSize)
{
    ASSERT_TRUE(zvrtc::GstRuntime::ensure());
    ZVVideoSource source;
    // Luma 1 must not turn up later: the first sample pulled below has to be 10.
    source.OnFrameCaptured(picture(960, 540, 1), 960, 540);
    EXPECT_FALSE(source.hasSink());

    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time caps=video/x-raw,format=I420,width=960,height=540,framerate=25/1 "
        "! appsink name=out sync=false",
        nullptr);
    ASSERT_NE(nullptr, pipeline);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    source.AddOrUpdateSink(src);
    EXPECT_TRUE(source.hasSink());

    // The sizes cover a change, a repeat told apart only by its luma, and odd dimensions, all
    // against caps that first said 960x540.
    const struct
    {
        int width, height;
        guint8 luma;
    } pictures[] = {{960, 540, 10}, {640, 360, 20}, {640, 360, 30}, {961, 541, 40}};
    for (const auto& p : pictures)
        source.OnFrameCaptured(picture(p.width, p.height, p.luma), p.width, p.height);
    for (const auto& p : pictures) {
        // The pull returns null after five seconds, so a lost picture fails the test instead of
        // hanging it.
        GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
        ASSERT_NE(nullptr, s);
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(s)));
        EXPECT_EQ(p.width, GST_VIDEO_INFO_WIDTH(&info));
        EXPECT_EQ(p.height, GST_VIDEO_INFO_HEIGHT(&info));
        guint8 first = 0;
        gst_buffer_extract(gst_sample_get_buffer(s), 0, &first, 1);
        EXPECT_EQ(p.luma, first);
        gst_sample_unref(s);
    }

    // Another pipeline's appsrc is not removed by mistake; the right one is.
    GstElement* other = gst_element_factory_make("appsrc", nullptr);
    // A new element has a floating reference; sinking it makes the test the owner, matched by the
    // unref at the end.
    gst_object_ref_sink(other);
    source.RemoveSink(other);
    EXPECT_TRUE(source.hasSink());
    source.RemoveSink(src);
    EXPECT_FALSE(source.hasSink());
    source.OnFrameCaptured(picture(960, 540, 50), 960, 540);
    // Null after 200 ms means that the picture with luma 50 was dropped.
    EXPECT_EQ(nullptr, gst_app_sink_try_pull_sample(GST_APP_SINK(out), GST_SECOND / 5));

    gst_object_unref(other);
    // An element must be in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(out);
    gst_object_unref(pipeline);
}
