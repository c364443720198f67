/*
 * Puts a resolver in front of the device lookup that answers for four made-up ids and passes the
 * rest to the real one. The working cameras are lavfi graphs from FrameCounterMedia, so choosing a
 * format means writing a new graph into the input's url, which useTestFormat() does.
 */
#include "tests/support/TestCaptureInputs.h"
#include "sources/CaptureDeviceInput.h"
#include "tests/support/FrameCounterMedia.h"

namespace {

void useTestFormat(CaptureDeviceInput& input, const V4L2Format& format, const V4L2FrameRateRange& rate)
{
    input.url = FrameCounterMedia::graph(format.width, format.height, rate.maxFps, 0, true);
}

V4L2Format testFormat(int w, int h, QVector<double> rates)
{
    V4L2Format f;
    f.name = "Test";
    f.width = w;
    f.height = h;
    // Both ends of the range are the same, so maxFps in useTestFormat() is exactly the rate
    // chosen.
    for (double r : rates)
        f.frameRates.append({r, r});
    return f;
}

} // namespace

void TestCaptureInputs::install()
{
    CaptureDeviceInput::setResolver([](const QString& id, CaptureDeviceInput* out) {
        if (id == "zv-test-camera" || id == "zv-short-camera" || id == "zv-uvc-camera") {
            out->formatName = "lavfi";
            out->url = FrameCounterMedia::graph(64, 48, 50, id == "zv-short-camera" ? 0.3 : 0, true);
            out->hasVideo = true;
            out->formats = {testFormat(480, 270, {25}), testFormat(320, 240, {30}),
                            testFormat(480, 360, {15}), testFormat(512, 288, {20, 10})};
            out->useFormat = useTestFormat;
            if (id == "zv-uvc-camera")
                out->model = "UVC Camera VendorID_1133 ProductID_2085";
            return true;
        }
        if (id == "zv-broken-camera") {
            out->formatName = "v4l2";
            // The lookup succeeds and the failure comes only on opening, as there is no such node.
            out->url = "/dev/zv-no-such-node";
            out->hasVideo = true;
            return true;
        }
        return CaptureDeviceInput::lookupDevice(id, out);
    });
}

void TestCaptureInputs::remove()
{
    CaptureDeviceInput::setResolver({});
}
