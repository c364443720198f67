/*
 * Checks how cameras and recording sources are turned into list entries and format texts. The
 * format tests run on a hand-made table, while the camera test asks the machine and skips its
 * per-camera checks when no camera is listed. The microphone tests load null sources into a sound
 * server through pactl, look them up by a name unique to the process, and unload them as the
 * objects go out of scope. Entries have the form description, "#msp#", id, and the device lookups
 * take the id alone.
 */
#include "platform/PulseDevices.h"
#include "sources/CaptureDevices.h"
#include "sources/SourceNames.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace {

V4L2Format format(unsigned fourcc, const char* name, int w, int h, QVector<double> rates)
{
    V4L2Format f;
    f.pixelFormat = fourcc;
    f.name = name;
    f.width = w;
    f.height = h;
    // Both halves of an entry get the same value, so 30 becomes {30, 30}.
    for (double r : rates)
        f.frameRates.append({r, r});
    return f;
}

// A USB webcam's formats as V4L2 reports them.
QVector<V4L2Format> webcamFormats()
{
    // The rows sit around the limits used below: 639 is one short of 640, 480 and 20 fps lie
    // exactly on a limit, 160 is too narrow for either, and 1280 x 720 is wide enough but too slow
    // at 10 and 7.5 fps.
    return {
        format(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 640, 480, {30, 24, 20, 15}),
        format(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 160, 90, {30}),
        format(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 480, 270, {30, 20}),
        format(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 1280, 720, {10, 7.5}),
        format(V4L2_PIX_FMT_MJPEG, "Motion-JPEG", 1920, 1080, {30000.0 / 1001, 24}),
        format(V4L2_PIX_FMT_MJPEG, "Motion-JPEG", 639, 480, {30}),
    };
}

// Gives an empty string when pactl cannot start, takes over ten seconds, crashes or exits with an
// error. A command that prints nothing looks the same, so only commands with output can be judged
// by the result.
QString run(const QStringList& args)
{
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A recording source on the test sound server, gone with the object.
class TestSource {
public:
    TestSource(const QString& name, const QString& description)
    {
        // On success pactl prints the index of the new module, which is kept for unloading. The
        // inner quotes hold a description with spaces together as one module argument.
        module = run({"load-module", "module-null-source", "source_name=" + name,
                      "description=\"" + description + "\""});
    }
    ~TestSource()
    {
        // Without an index nothing was loaded, so there is nothing to take down.
        if (!module.isEmpty())
            run({"unload-module", module});
    }
    bool loaded() const { return !module.isEmpty(); }

private:
    QString module;
};

class Microphones : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests need not check for
        // the server themselves.
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test sound server (scripts/test-services.sh exports PULSE_SERVER)";
    }
    // Unique per test program: the tests run in parallel on one server.
    static QString unique(const char* base)
    {
        // The process id separates programs only; sources alive together in one test need
        // different bases, as the card and the presenter have.
        return QString("%1_%2").arg(base).arg(QCoreApplication::applicationPid());
    }
};

} // namespace

TEST(CameraFormats, FormatText)
{
    struct Case {
        int w, h;
        double fps;
        const char* name;
        const char* text;
    } cases[] = {
        {1920, 1080, 30, "Motion-JPEG", "1920 x 1080 / 30.00 fps (Motion-JPEG)"},
        {1280, 720, 30000.0 / 1001, "YUYV 4:2:2", "1280 x 720 / 29.97 fps (YUYV 4:2:2)"},
        {640, 480, 7.5, "YUYV 4:2:2", "640 x 480 / 7.50 fps (YUYV 4:2:2)"},
        {3840, 2160, 60, "Planar YUV 4:2:0", "3840 x 2160 / 60.00 fps (Planar YUV 4:2:0)"},
        {720, 576, 25, "", "720 x 576 / 25.00 fps ()"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cameraFormatText(c.w, c.h, c.fps, c.name), c.text);
}

TEST(CameraFormats, ListsOnlyWideAndFastEnough)
{
    // The device list's limits (640 wide, 21 fps) and the camera source's (480, 20).
    EXPECT_EQ(cameraFormatTexts(webcamFormats(), 640, 21),
              QStringList({"640 x 480 / 30.00 fps (YUYV 4:2:2)", "640 x 480 / 24.00 fps (YUYV 4:2:2)",
                           "1920 x 1080 / 29.97 fps (Motion-JPEG)", "1920 x 1080 / 24.00 fps (Motion-JPEG)"}));
    // Both limits are inclusive: 480 x 270 at 20 fps stays, as does 639 x 480, which the 640 limit
    // above dropped. The texts keep the order of the table, by format and then by rate.
    EXPECT_EQ(cameraFormatTexts(webcamFormats(), 480, 20),
              QStringList({"640 x 480 / 30.00 fps (YUYV 4:2:2)", "640 x 480 / 24.00 fps (YUYV 4:2:2)",
                           "640 x 480 / 20.00 fps (YUYV 4:2:2)", "480 x 270 / 30.00 fps (YUYV 4:2:2)",
                           "480 x 270 / 20.00 fps (YUYV 4:2:2)", "1920 x 1080 / 29.97 fps (Motion-JPEG)",
                           "1920 x 1080 / 24.00 fps (Motion-JPEG)", "639 x 480 / 30.00 fps (Motion-JPEG)"}));
    EXPECT_TRUE(cameraFormatTexts({}, 640, 21).isEmpty());
}

TEST(CameraFormats, UnknownDevice)
{
    EXPECT_TRUE(getFormatsMac("/dev/v4l/by-id/no-such-camera").isEmpty());
    EXPECT_TRUE(getFormats("Nothing#msp#/dev/v4l/by-id/no-such-camera").isEmpty());
    // An entry without "#msp#" yields no formats.
    EXPECT_TRUE(getFormats("no separator").isEmpty());
    EXPECT_TRUE(getDeviceModel("/dev/v4l/by-id/no-such-camera").isEmpty());
    EXPECT_TRUE(getDeviceModel("").isEmpty());
}

TEST(Cameras, ListedFromV4L2)
{
    // Without DeckLink and NDI layers the video list is the V4L2 cameras alone.
    const QStringList cameras = getVideoCaptureDevices();
    EXPECT_EQ(cameras, getVideoCaptureDevicesMac());
    EXPECT_TRUE(getCaptureDevicesMac(CaptureMediaType::Muxed).isEmpty());
    if (cameras.isEmpty())
        GTEST_SKIP() << "no V4L2 camera on this machine: the listing of a real camera, its model and "
                        "its formats are covered by recorded driver answers in tests/platform";
    for (const QString& camera : cameras) {
        EXPECT_EQ(cameras.count(camera), 1) << camera.toStdString();
        const QString id = deviceUniqueId(camera);
        EXPECT_TRUE(id.startsWith("/dev/")) << camera.toStdString();
        EXPECT_FALSE(getDeviceModel(id).isEmpty()) << camera.toStdString();
        // The brackets may be empty, since a format without a name is written as "()".
        static const QRegularExpression text(R"(^\d+ x \d+ / \d+\.\d\d fps \(.*\)$)");
        for (const QString& f : getFormats(camera))
            EXPECT_TRUE(text.match(f).hasMatch()) << f.toStdString();
    }
}

TEST_F(Microphones, SourcesListedMonitorsNot)
{
    const QString name = unique("zv_test_mic");
    TestSource mic(name, "Test Microphone");
    ASSERT_TRUE(mic.loaded());

    // The server has the monitor of the null output; it is no microphone.
    bool sawMonitor = false;
    // Asks the server directly, so that the check below for the monitor's absence from the
    // microphones cannot pass merely because no monitor exists.
    for (const PulseSourceInfo& s : PulseDevices::sources())
        sawMonitor |= s.name == "zv_null.monitor" && s.isMonitor;
    EXPECT_TRUE(sawMonitor);

    const QStringList mics = getAudioCaptureDevices();
    EXPECT_EQ(mics, getAudioCaptureDevicesMac());
    EXPECT_EQ(mics.count("Test Microphone#msp#" + name), 1) << mics.join(", ").toStdString();
    for (const QString& m : mics)
        EXPECT_NE(deviceUniqueId(m), "zv_null.monitor") << m.toStdString();
    EXPECT_EQ(friendlyDeviceName("Test Microphone#msp#" + name), "Test Microphone");
    EXPECT_FALSE(getVideoCaptureDevices().contains("Test Microphone#msp#" + name));
}

TEST_F(Microphones, DeckLinkNamedSourcesLeftOut)
{
    const QString card = unique("zv_test_card");
    const QString presenter = unique("zv_test_presenter");
    TestSource cardSource(card, "Blackmagic DeckLink Audio");
    TestSource presenterSource(presenter, "Blackmagic Web Presenter Audio");
    ASSERT_TRUE(cardSource.loaded());
    ASSERT_TRUE(presenterSource.loaded());

    const QStringList mics = getAudioCaptureDevices();
    // "Blackmagic" alone does not exclude a source: the presenter, which has that word but not
    // "DeckLink", stays listed.
    EXPECT_FALSE(mics.contains("Blackmagic DeckLink Audio#msp#" + card));
    EXPECT_TRUE(mics.contains("Blackmagic Web Presenter Audio#msp#" + presenter));
}

TEST_F(Microphones, ModelOfASource)
{
    const QString name = unique("zv_test_model");
    TestSource mic(name, "Model Microphone");
    ASSERT_TRUE(mic.loaded());
    // A source without a product name reports its driver.
    EXPECT_EQ(getDeviceModel(name), "module-null-source.c");
    // A monitor gives no model even though the server has it, just like a name that does not
    // exist.
    EXPECT_TRUE(getDeviceModel("zv_null.monitor").isEmpty());
    EXPECT_TRUE(getDeviceModel(name + "_gone").isEmpty());
}

TEST(MicrophonesWithoutServer, EmptyList)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/zv-no-sound-server");
    const QStringList mics = getAudioCaptureDevices();
    const QString model = getDeviceModel("zv_null.monitor");
    // The variable belongs to the whole process and other tests read it, so it is put back once
    // both answers are in. A null value means it was unset, which differs from set but empty.
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
    EXPECT_TRUE(mics.isEmpty());
    EXPECT_TRUE(model.isEmpty());
}

TEST(QtDeviceLists, FixedEntriesFirst)
{
    const QStringList video = getVideoCaptureDevicesQt();
    const QStringList audio = getAudioCaptureDevicesQt();
    ASSERT_GE(video.size(), 2);
    ASSERT_GE(audio.size(), 2);
    // Only the first two entries are compared, so whatever the machine adds after them does not
    // matter.
    EXPECT_EQ(video.mid(0, 2), QStringList({"VS-A", "VS-B"}));
    EXPECT_EQ(audio.mid(0, 2), QStringList({"AS-A", "AS-B"}));
}
