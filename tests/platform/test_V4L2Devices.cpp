// The V4L2 lister against recorded answers of real devices: there is no
// camera on the test machines, so the ioctl results are played back.
#include "platform/IV4L2Device.h"
#include "platform/V4L2Devices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <vector>

namespace {

// V4L2 gives the time per frame, not the rate: {1, 30} is 30 fps and {2, 15} is 15 / 2 = 7.5 fps.
struct Rate {
    unsigned num, den; // seconds per frame
};

// The intervals belong to this size alone, as a driver is asked for them per format and size.
struct RecordedSize {
    v4l2_frmsizeenum size;
    std::vector<v4l2_frmivalenum> intervals;
};

struct RecordedFormat {
    v4l2_fmtdesc desc;
    std::vector<RecordedSize> sizes;
};

// The index and pixel format fields stay zero here; RecordedDevice::query() sets them when it
// answers.
RecordedSize discreteSize(unsigned w, unsigned h, std::vector<Rate> rates)
{
    RecordedSize s {};
    s.size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    s.size.discrete = {w, h};
    for (const Rate& r : rates) {
        v4l2_frmivalenum iv {};
        iv.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        iv.discrete = {r.num, r.den};
        s.intervals.push_back(iv);
    }
    return s;
}

RecordedFormat format(__u32 fourcc, const char* description, std::vector<RecordedSize> sizes)
{
    RecordedFormat f {};
    f.desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.desc.pixelformat = fourcc;
    // One byte less than the field is copied. The struct was zeroed above, so a longer description
    // is cut and still ends in a zero.
    strncpy(reinterpret_cast<char*>(f.desc.description), description, sizeof f.desc.description - 1);
    f.sizes = std::move(sizes);
    return f;
}

// Plays back what a driver answered.
class RecordedDevice : public IV4L2Device {
public:
    v4l2_capability cap {};
    std::vector<RecordedFormat> formats;

    // Gives 0 or the errno value itself as the result, not -1 with errno set. The caller's struct
    // is both question and answer, as with the ioctl.
    int query(unsigned long request, void* arg) override
    {
        switch (request) {
        case VIDIOC_QUERYCAP:
            *static_cast<v4l2_capability*>(arg) = cap;
            return 0;
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            // EINVAL past the last entry is how V4L2 ends an enumeration: the caller counts the
            // index up from 0 until it comes.
            if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= formats.size())
                return EINVAL;
            // The assignment overwrites the whole struct, and the recorded index is 0 in each
            // entry, so the asked index is kept and put back.
            const __u32 index = d->index;
            *d = formats[index].desc;
            d->index = index;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            const RecordedFormat* f = find(s->pixel_format);
            if (!f || s->index >= f->sizes.size())
                return EINVAL;
            const __u32 index = s->index;
            *s = f->sizes[index].size;
            s->index = index;
            // The recorded size has no pixel format of its own, so without this line the caller
            // would get 0 back.
            s->pixel_format = f->desc.pixelformat;
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* iv = static_cast<v4l2_frmivalenum*>(arg);
            const RecordedFormat* f = find(iv->pixel_format);
            if (!f)
                return EINVAL;
            for (const RecordedSize& s : f->sizes) {
                const bool discrete = s.size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
                // A size range answers only for its largest size. Asking for the rates of a
                // smaller one ends in EINVAL.
                const unsigned w = discrete ? s.size.discrete.width : s.size.stepwise.max_width;
                const unsigned h = discrete ? s.size.discrete.height : s.size.stepwise.max_height;
                if (w != iv->width || h != iv->height)
                    continue;
                // A size with an empty list fails at index 0 already, which is how a driver
                // without rates is played.
                if (iv->index >= s.intervals.size())
                    return EINVAL;
                const v4l2_frmivalenum& r = s.intervals[iv->index];
                // Only the type and the union are written; index, format and size stay as the
                // caller filled them in.
                iv->type = r.type;
                iv->stepwise = r.stepwise; // the union's widest member
                return 0;
            }
            return EINVAL;
        }
        default:
            // The usual errno for an ioctl that a driver does not know.
            return ENOTTY;
        }
    }

private:
    // Gives null for a format that was not recorded. The pointer goes into `formats` and holds
    // only until that vector changes.
    const RecordedFormat* find(__u32 fourcc) const
    {
        for (const RecordedFormat& f : formats) {
            if (f.desc.pixelformat == fourcc)
                return &f;
        }
        return nullptr;
    }
};

// Leaves the last byte alone, so the field must be zeroed beforehand, as `cap {}` does.
void setText(__u8* field, size_t size, const char* text)
{
    strncpy(reinterpret_cast<char*>(field), text, size - 1);
}

// A USB webcam as its driver answered.
RecordedDevice webcam()
{
    RecordedDevice d;
    setText(d.cap.driver, sizeof d.cap.driver, "uvcvideo");
    setText(d.cap.card, sizeof d.cap.card, "HD Pro Webcam C920");
    setText(d.cap.bus_info, sizeof d.cap.bus_info, "usb-0000:00:14.0-2");
    d.cap.capabilities = 0x84a00001;
    d.cap.device_caps = 0x04200001;
    // The sizes are deliberately not sorted: 160 x 90 stands between larger ones, so a reader that
    // sorts them would fail the order test.
    d.formats = {
        format(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2",
               {discreteSize(640, 480, {{1, 30}, {1, 24}, {1, 20}, {1, 15}}),
                discreteSize(160, 90, {{1, 30}}),
                discreteSize(1280, 720, {{1, 10}, {2, 15}}),
                discreteSize(1920, 1080, {{1, 5}})}),
        format(V4L2_PIX_FMT_MJPEG, "Motion-JPEG",
               {discreteSize(1920, 1080, {{1001, 30000}, {1, 24}})}),
    };
    return d;
}

} // namespace

// The metadata node has the same capabilities as the capture node and is still refused, so the
// per-node value decides. Where that is 0, as for the old driver, the capabilities of the whole
// device are used instead.
TEST(V4L2Devices, CapabilitiesKeepOnlyVideoCapture)
{
    struct Case {
        const char* what;
        __u32 capabilities;
        __u32 deviceCaps;
        bool listed;
    } cases[] = {
        {"webcam capture node", 0x84a00001, 0x04200001, true},
        {"webcam metadata node", 0x84a00001, 0x04a00000, false},
        {"old driver without per-node caps", 0x05000001, 0, true},
        {"capture without streaming (read() only)", 0x81000001, 0x01000001, false},
        {"multi-planar capture", 0x84201000, 0x04201000, false},
        {"video output", 0x84200002, 0x04200002, false},
        {"memory-to-memory codec", 0x84208000, 0x04208000, false},
    };
    for (const Case& c : cases) {
        // A fresh webcam per case, so only the two capability fields differ.
        RecordedDevice d = webcam();
        d.cap.capabilities = c.capabilities;
        d.cap.device_caps = c.deviceCaps;
        V4L2DeviceInfo info;
        EXPECT_EQ(V4L2Devices::readCapabilities(d, info), c.listed) << c.what;
        // For a refused node the content of `info` is left open.
        if (c.listed) {
            EXPECT_EQ(info.name, "HD Pro Webcam C920");
            EXPECT_EQ(info.driver, "uvcvideo");
            EXPECT_EQ(info.busInfo, "usb-0000:00:14.0-2");
        }
    }
}

TEST(V4L2Devices, CardNameFillingTheWholeField)
{
    RecordedDevice d = webcam();
    // Overwrites the terminating zero too, so reading the name must stop at the size of the field;
    // otherwise it would run on into bus_info.
    memset(d.cap.card, 'A', sizeof d.cap.card); // no terminating zero
    V4L2DeviceInfo info;
    ASSERT_TRUE(V4L2Devices::readCapabilities(d, info));
    EXPECT_EQ(info.name, QString(int(sizeof d.cap.card), 'A'));
}

TEST(V4L2Devices, NoAnswerToQueryCap)
{
    // Refuses all requests, so the format enumeration fails at its first index and the list stays
    // empty.
    struct Refusing : RecordedDevice {
        int query(unsigned long, void*) override { return ENOTTY; }
    } refusing;
    V4L2DeviceInfo info;
    EXPECT_FALSE(V4L2Devices::readCapabilities(refusing, info));
    EXPECT_TRUE(V4L2Devices::readFormats(refusing).isEmpty());
}

TEST(V4L2Devices, DiscreteFormatsInDriverOrder)
{
    RecordedDevice d = webcam();
    const QVector<V4L2Format> formats = V4L2Devices::readFormats(d);
    // One entry per pair of format and size: 4 for YUYV and 1 for Motion-JPEG.
    ASSERT_EQ(formats.size(), 5);

    struct Expected {
        unsigned fourcc;
        const char* name;
        int width, height;
        std::vector<double> fps;
    } expected[] = {
        {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 640, 480, {30, 24, 20, 15}},
        {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 160, 90, {30}},
        {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 1280, 720, {10, 7.5}},
        {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 1920, 1080, {5}},
        {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", 1920, 1080, {30000.0 / 1001, 24}},
    };
    for (int i = 0; i < formats.size(); ++i) {
        const V4L2Format& f = formats[i];
        const Expected& e = expected[i];
        EXPECT_EQ(f.pixelFormat, e.fourcc) << i;
        EXPECT_EQ(f.name, e.name) << i;
        EXPECT_EQ(f.width, e.width) << i;
        EXPECT_EQ(f.height, e.height) << i;
        // Asserted before the loop, as the rates are then indexed by the expected count.
        ASSERT_EQ(size_t(f.frameRates.size()), e.fps.size()) << i;
        for (size_t r = 0; r < e.fps.size(); ++r) {
            // A discrete rate is a range of one value, so both ends are the interval turned over:
            // 1001/30000 s becomes 30000 / 1001, about 29.97 fps.
            EXPECT_DOUBLE_EQ(f.frameRates[int(r)].maxFps, e.fps[r]) << i << "/" << r;
            EXPECT_DOUBLE_EQ(f.frameRates[int(r)].minFps, e.fps[r]) << i << "/" << r;
        }
    }
}

TEST(V4L2Devices, StepwiseSizesAndRatesGiveOneRange)
{
    // A loopback or capture card: any size up to 4K, any rate from 1 to 60 fps.
    RecordedDevice d = webcam();
    RecordedSize any {};
    any.size.type = V4L2_FRMSIZE_TYPE_CONTINUOUS;
    // Smallest, largest and step, first for the width and then for the height.
    any.size.stepwise = {16, 3840, 1, 16, 2160, 1};
    v4l2_frmivalenum range {};
    range.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
    // Shortest interval, longest and step. Turned into rates the ends change places: the shortest,
    // 1/60 s, is the highest rate of 60 fps, and 1 s is the lowest of 1 fps.
    range.stepwise = {{1, 60}, {1, 1}, {1, 1}};
    any.intervals = {range};
    d.formats = {format(V4L2_PIX_FMT_YUV420, "Planar YUV 4:2:0", {any})};

    const QVector<V4L2Format> formats = V4L2Devices::readFormats(d);
    ASSERT_EQ(formats.size(), 1);
    // The largest size stands for the whole range, and it is also the one the recorded device has
    // rates for.
    EXPECT_EQ(formats[0].width, 3840);
    EXPECT_EQ(formats[0].height, 2160);
    ASSERT_EQ(formats[0].frameRates.size(), 1);
    EXPECT_DOUBLE_EQ(formats[0].frameRates[0].minFps, 1);
    EXPECT_DOUBLE_EQ(formats[0].frameRates[0].maxFps, 60);
}

TEST(V4L2Devices, SizeWithoutRateList)
{
    // Some drivers answer no frame intervals: the size is kept, with no rate.
    RecordedDevice d = webcam();
    d.formats = {format(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {discreteSize(720, 576, {})})};
    const QVector<V4L2Format> formats = V4L2Devices::readFormats(d);
    ASSERT_EQ(formats.size(), 1);
    EXPECT_TRUE(formats[0].frameRates.isEmpty());
}

TEST(V4L2Devices, StableIdPrefersByIdThenByPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath("by-id"));
    ASSERT_TRUE(QDir(root).mkpath("by-path"));
    // Plain files do for device nodes here, as only the paths and the links to them matter. There
    // is no video3, which the fallback below uses.
    for (const char* node : {"video0", "video1", "video2"}) {
        QFile f(root + "/" + node);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(root + "/video0", root + "/by-id/usb-Cam_1234-video-index0"));
    ASSERT_TRUE(QFile::link(root + "/video1", root + "/by-id/usb-Cam_1234-video-index1"));
    // video0 is linked in both folders, so its result shows which one wins.
    ASSERT_TRUE(QFile::link(root + "/video0", root + "/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0"));
    ASSERT_TRUE(QFile::link(root + "/video2", root + "/by-path/platform-vivid.0-video-index0"));
    // The order of the folders is the order of preference.
    const QStringList dirs {root + "/by-id", root + "/by-path"};

    EXPECT_EQ(V4L2Devices::stableId(root + "/video0", dirs), root + "/by-id/usb-Cam_1234-video-index0");
    EXPECT_EQ(V4L2Devices::stableId(root + "/video1", dirs), root + "/by-id/usb-Cam_1234-video-index1");
    EXPECT_EQ(V4L2Devices::stableId(root + "/video2", dirs), root + "/by-path/platform-vivid.0-video-index0");
    // Without a link to it, the node's own path is the id.
    EXPECT_EQ(V4L2Devices::stableId(root + "/video3", dirs), root + "/video3");
    // A folder that does not exist counts as one without links.
    EXPECT_EQ(V4L2Devices::stableId(root + "/video0", {root + "/none"}), root + "/video0");
}

TEST(V4L2Devices, UsbIdsFromTheDeviceAboveTheInterface)
{
    // /sys/class/video4linux/videoN/device leads to the USB interface folder.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString usbDevice = dir.path() + "/usb1/1-2";
    ASSERT_TRUE(QDir().mkpath(usbDevice + "/1-2:1.0"));
    // Each file ends in a newline, as in sysfs; the ids are expected without it.
    for (auto [file, text] : {std::pair {"idVendor", "046d\n"}, std::pair {"idProduct", "082d\n"}}) {
        // Closed at the end of each pass, so the text is on disk before usbIds() reads it.
        QFile f(usbDevice + "/" + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The link has to be resolved before going up. The folder above its target, 1-2, holds the
    // ids, while the folder the link itself lies in has none.
    ASSERT_TRUE(QFile::link(usbDevice + "/1-2:1.0", dir.path() + "/device"));

    QString vendor, product;
    ASSERT_TRUE(V4L2Devices::usbIds(dir.path() + "/device", vendor, product));
    EXPECT_EQ(vendor, "046d");
    EXPECT_EQ(product, "082d");

    // A device that is not on USB: the folder exists, but there are no id files above it.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/platform/vivid.0"));
    EXPECT_FALSE(V4L2Devices::usbIds(dir.path() + "/platform/vivid.0", vendor, product));
    EXPECT_FALSE(V4L2Devices::usbIds(dir.path() + "/missing", vendor, product));
}

TEST(V4L2Devices, ModelNames)
{
    // The ids are hexadecimal text and the model shows them in decimal: 046d is 4 * 256 + 109 =
    // 1133. Empty ids, or one that is not hexadecimal such as "zz", leave the driver's name. So
    // does another driver, even with valid ids, as the last case shows.
    struct Case {
        const char* driver;
        const char* vendor;
        const char* product;
        const char* model;
    } cases[] = {
        {"uvcvideo", "046d", "082d", "UVC Camera VendorID_1133 ProductID_2093"},
        {"uvcvideo", "05ac", "8600", "UVC Camera VendorID_1452 ProductID_34304"},
        {"uvcvideo", "", "", "uvcvideo"},
        {"uvcvideo", "zz", "082d", "uvcvideo"},
        {"vivid", "", "", "vivid"},
        {"v4l2 loopback", "", "", "v4l2 loopback"},
        {"gspca_zc3xx", "0ac8", "301b", "gspca_zc3xx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(V4L2Devices::modelName(c.driver, c.vendor, c.product), c.model) << c.driver << " " << c.vendor;
}

TEST(V4L2Devices, ListingThisMachine)
{
    // Whatever is plugged in (nothing, on the test machines): every entry is a
    // named capture node with an id, and an id no device has gives nothing.
    for (const V4L2DeviceInfo& info : V4L2Devices::list()) {
        EXPECT_FALSE(info.name.isEmpty());
        EXPECT_TRUE(info.node.startsWith("/dev/video")) << info.node.toStdString();
        // Asks only for /dev/, which both a link below it and a bare node path fulfil.
        EXPECT_TRUE(info.uniqueId.startsWith("/dev/")) << info.uniqueId.toStdString();
    }
    EXPECT_TRUE(V4L2Devices::formats("/dev/v4l/by-id/no-such-camera").isEmpty());
    EXPECT_TRUE(V4L2Devices::model("/dev/v4l/by-id/no-such-camera").isEmpty());
}
