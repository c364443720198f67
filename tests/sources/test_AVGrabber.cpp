#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/Manager.h"
#include "sources/AVGrabber.h"
#include "sources/AVSource.h"
#include "sources/AudioStaging.h"
#include "tests/core/FilterSetTest.h"
#include "tests/support/FrameCounterMedia.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCaptureInputs.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 15000;

// A camera source on one of the test devices, with the test devices
// installed for its lifetime.
struct TestCamera
{
    explicit TestCamera(const QString& uniqueId)
    {
        TestCaptureInputs::install();
        source.reset(new AVSource("CAM", "Test camera#msp#" + uniqueId));
    }
    ~TestCamera()
    {
        source->shutdown();
        source.reset();
        TestCaptureInputs::remove();
    }
    std::unique_ptr<AVSource> source;
};

bool waitForFrames(AVGrabber& cam, unsigned long long count)
{
    return QTest::qWaitFor([&] { return cam.framesArrived() >= count; }, kWaitMs);
}

} // namespace

TEST(AVSource, CameraTypeFromModel)
{
    struct Case { const char* model; int type; };
    const std::vector<Case> cases = {
        {"uvc camera VendorID_1133 ProductID_2085", 30},
        {"UVC Camera VendorID_1452 ProductID_34067", 10}, // the vendor id wins: its test comes first
        {"Apple Camera", 10},
        {"AppleCamera", 0},
        {"Camera VendorID_0x106B", 10},
        {"iOS Device", 20},
        {"uvcvideo", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AVSource::cameraTypeForModel(c.model), c.type) << c.model;
}

TEST(AudioStaging, HandsOnBlocksOfAtLeast2048Bytes)
{
    struct Case { int blockBytes; int blocks; std::vector<int> writes; };
    const std::vector<Case> cases = {
        {1024, 4, {2048, 2048}},   // every second block writes
        {100, 21, {2100}},         // waits until 2048 are there
        {5000, 1, {5000}},         // a large block goes on whole
        {70000, 1, {61440, 8560}}, // larger than the staging: in pieces, nothing lost
    };
    for (const Case& c : cases) {
        std::vector<int> writes;
        AudioStaging staging([&](char*, int bytes) { writes.push_back(bytes); });
        std::vector<char> block(size_t(c.blockBytes), 7);
        for (int i = 0; i < c.blocks; ++i)
            staging.append(block.data(), c.blockBytes);
        EXPECT_EQ(writes, c.writes) << c.blockBytes << " x " << c.blocks;
        EXPECT_EQ(staging.waiting(), 0);
    }
}

class CameraDraw : public FilterSetTest
{
};

TEST_F(CameraDraw, DrawsTheFirstFrameAfterTheLastMixAndDropsTheRest)
{
    TestCamera test("zv-test-camera");
    AVSource& src = *test.source;
    std::shared_ptr<AVGrabber> cam = src.cameraGrabber();
    ASSERT_TRUE(cam);
    EXPECT_FALSE(src.getHasAudio());
    ASSERT_TRUE(waitForFrames(*cam, 1));

    int w = 0;
    int h = 0;
    EXPECT_TRUE(src.draw(1, &w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);

    // Frames numbered from 0: the one latched after the mix is the first to
    // arrive once afterDraw has freed the latch.
    const unsigned long long before = cam->framesArrived();
    src.afterDraw();
    const unsigned long long after = cam->framesArrived();
    const unsigned long long droppedBefore = cam->framesDropped();
    ASSERT_TRUE(waitForFrames(*cam, after + 3));

    ASSERT_TRUE(src.draw(2, &w, &h));
    const int shown = FrameCounterMedia::frameNumber(showTexture(src.texture, w, h));
    ASSERT_GE(shown, 0);
    const int offset = (shown - int(before % FrameCounterMedia::kCycle) + FrameCounterMedia::kCycle)
                       % FrameCounterMedia::kCycle;
    EXPECT_LE(offset, int(after - before)) << "shown " << shown << ", arrived " << before << ".." << after;
    EXPECT_GE(cam->framesDropped(), droppedBefore + 2);

    // No mix in between: the same picture stays.
    ASSERT_TRUE(waitForFrames(*cam, cam->framesArrived() + 2));
    ASSERT_TRUE(src.draw(3, &w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(FrameCounterMedia::frameNumber(showTexture(src.texture, w, h)), shown);
}

TEST(CameraLatch, AFrameThatArrivesWhileTheMixRunsIsKeptForTheNextMix)
{
    TestCamera test("zv-test-camera");
    std::shared_ptr<AVGrabber> cam = test.source->cameraGrabber();
    ASSERT_TRUE(cam);
    ASSERT_TRUE(waitForFrames(*cam, 1));

    // Mixes as the video clock runs them (draw, then afterDraw), until one
    // finds no new frame and two arrive before it ends: the first of them
    // is latched during that mix.
    int w = 0;
    int h = 0;
    bool arrivedDuringMix = false;
    for (int i = 0; i < 100 && !arrivedDuringMix; ++i) {
        const bool fresh = cam->drawTexture(&w, &h);
        if (!fresh) {
            ASSERT_TRUE(waitForFrames(*cam, cam->framesArrived() + 2));
            arrivedDuringMix = true;
        }
        cam->afterDraw();
    }
    ASSERT_TRUE(arrivedDuringMix);
    EXPECT_TRUE(cam->drawTexture(&w, &h)) << "the frame latched during the mix was thrown away undrawn";
    EXPECT_EQ(QSize(w, h), QSize(64, 48));
}

TEST_F(CameraDraw, UvcCameraGoesThroughPackedYuv)
{
    LogCapture log;
    TestCamera test("zv-uvc-camera");
    AVSource& src = *test.source;
    EXPECT_EQ(log.linesStartingWith("OPTIMIZE FOR UVC-CAM").size(), 1);
    std::shared_ptr<AVGrabber> cam = src.cameraGrabber();
    ASSERT_TRUE(waitForFrames(*cam, 1));

    // The 4:2:2 upload converts a frame one draw later; the draw after a new
    // frame brings it out even when no newer frame has come.
    int w = 0;
    int h = 0;
    ASSERT_TRUE(src.draw(1, &w, &h));
    src.afterDraw();
    ASSERT_TRUE(src.draw(2, &w, &h));
    EXPECT_EQ(QSize(w, h), QSize(64, 48));
    const QImage shown = showTexture(src.texture, w, h);
    // The converted picture is opaque; a framebuffer never drawn is not.
    EXPECT_EQ(qAlpha(shown.pixel(w / 2, h / 2)), 255);
    EXPECT_GE(FrameCounterMedia::frameNumber(shown), 0) << "not a grey frame-counter picture";
}

TEST_F(CameraDraw, FormatListAndSwitch)
{
    TestCamera test("zv-test-camera");
    AVSource& src = *test.source;
    // At least 480 wide, at least 20 fps.
    EXPECT_EQ(src.getCameraFormats(),
              QStringList({"480 x 270 / 25.00 fps (Test)", "512 x 288 / 20.00 fps (Test)"}));

    std::shared_ptr<AVGrabber> cam = src.cameraGrabber();
    ASSERT_TRUE(waitForFrames(*cam, 1));
    int w = 0;
    int h = 0;

    // A text of another device's list changes nothing.
    src.setFormat("1920 x 1080 / 30.00 fps (Other)");
    src.afterDraw();
    ASSERT_TRUE(waitForFrames(*cam, cam->framesArrived() + 1));
    src.draw(1, &w, &h);
    EXPECT_EQ(QSize(w, h), QSize(64, 48));

    src.setFormat("512 x 288 / 20.00 fps (Test)");
    EXPECT_FALSE(cam->lost());
    const bool switched = QTest::qWaitFor([&] {
        src.afterDraw();
        src.draw(2, &w, &h);
        return w == 512 && h == 288;
    }, kWaitMs);
    EXPECT_TRUE(switched) << w << "x" << h;
}

TEST(CameraFailure, MissingOrBrokenDeviceLeavesTheSlotEmpty)
{
    struct Case { QString name; QString logLine; };
    const std::vector<Case> cases = {
        {"Gone#msp#zv-no-such-camera", "ERROR: AVCaptureDevice return nil"},
        {"Broken#msp#zv-broken-camera", "ERROR: AVCaptureDeviceInput deviceInputWithDevice returns nil"},
    };
    TestCaptureInputs::install();
    for (const Case& c : cases) {
        LogCapture log;
        AVSource src("CAM", c.name);
        EXPECT_EQ(log.linesStartingWith(c.logLine).size(), 1) << c.name.toStdString();
        int w = -1;
        int h = -1;
        EXPECT_TRUE(src.draw(1, &w, &h));
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_FALSE(src.getHasAudio());
        src.afterDraw();
        src.shutdown();
    }
    TestCaptureInputs::remove();

    // No unique id: no grabber at all.
    AVSource plain("CAM", "Just a name");
    EXPECT_FALSE(plain.cameraGrabber());
    EXPECT_EQ(plain.getTitle(), "Just a name");
}

TEST_F(CameraDraw, UnpluggedCameraEmptiesTheSlot)
{
    LogCapture log;
    TestCamera test("zv-short-camera");
    AVSource& src = *test.source;
    std::shared_ptr<AVGrabber> cam = src.cameraGrabber();
    ASSERT_TRUE(cam);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->lost(); }, kWaitMs));
    EXPECT_EQ(log.linesStartingWith("CAPTURE STOPPED").size(), 1);
    int w = -1;
    int h = -1;
    EXPECT_TRUE(src.draw(1, &w, &h));
    EXPECT_EQ(QSize(w, h), QSize(0, 0));
}

TEST(CameraEngine, RegistryMakesAndShutsDownCameras)
{
    installEngineParts();
    TestCaptureInputs::install();
    {
        Manager manager;
        QSignalSpy announced(&manager, &Manager::newAudio);
        const QString name = "Test camera#msp#zv-test-camera";
        auto* src = qobject_cast<AVSource*>(manager.addSource("CAM", name, QVariant()));
        ASSERT_TRUE(src);
        EXPECT_EQ(src->getTitle(), "Test camera");
        // A second slot shares the source.
        EXPECT_EQ(manager.addSource("CAM", name, QVariant()), src);
        EXPECT_EQ(announced.count(), 0); // a camera without sound is not in the mix
        std::shared_ptr<AVGrabber> cam = src->cameraGrabber();
        ASSERT_TRUE(cam);
        ASSERT_TRUE(waitForFrames(*cam, 1));

        manager.delSource(name);
        EXPECT_TRUE(src->cameraGrabber());
        manager.delSource(name);
        EXPECT_FALSE(src->cameraGrabber());
    }
    TestCaptureInputs::remove();
    EngineFactory::reset();
}
