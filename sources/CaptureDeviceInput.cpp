/*
 * Turns a device id into the format name, url and options needed to open it for capture. lookup()
 * asks an installed resolver first and otherwise lookupDevice(), which treats ids under /dev/ as
 * V4L2 cameras and compares the rest with the PulseAudio source names. For cameras it also stores
 * useV4L2Format(), which later writes a chosen format and rate into the options.
 */
#include "sources/CaptureDeviceInput.h"
#include "platform/PulseDevices.h"
#include "sources/AudioFormat.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <linux/videodev2.h>

namespace {

QMutex resolverLock;
// Callers hold resolverLock while they use the returned reference.
CaptureDeviceInput::Resolver& resolver()
{
    static CaptureDeviceInput::Resolver r;
    return r;
}

// A rate of 29.97003 is written as "29.97". The input may carry an earlier choice, so input_format
// is removed when the new pixel format has no name here.
void useV4L2Format(CaptureDeviceInput& input, const V4L2Format& format, const V4L2FrameRateRange& rate)
{
    input.options["video_size"] = QString("%1x%2").arg(format.width).arg(format.height);
    input.options["framerate"] = QString::number(rate.maxFps, 'f', 2);
    const QString pixels = CaptureDeviceInput::v4l2InputFormat(format.pixelFormat);
    if (pixels.isEmpty())
        input.options.remove("input_format");
    else
        input.options["input_format"] = pixels;
}

} // namespace

void CaptureDeviceInput::setResolver(Resolver r)
{
    QMutexLocker lock(&resolverLock);
    resolver() = std::move(r);
}

bool CaptureDeviceInput::lookup(const QString& uniqueId, CaptureDeviceInput* out)
{
    {
        QMutexLocker lock(&resolverLock);
        // The resolver's answer is final, even when false. It runs with resolverLock held, so it
        // must not call lookup() or setResolver(), which would deadlock.
        if (resolver())
            return resolver()(uniqueId, out);
    }
    return lookupDevice(uniqueId, out);
}

bool CaptureDeviceInput::lookupDevice(const QString& uniqueId, CaptureDeviceInput* out)
{
    if (uniqueId.isEmpty())
        return false;
    // Camera ids are stable paths to the V4L2 node.
    if (uniqueId.startsWith("/dev/")) {
        if (!QFileInfo::exists(uniqueId))
            return false;
        out->formatName = "v4l2";
        out->url = uniqueId;
        out->hasVideo = true;
        out->formats = V4L2Devices::formats(uniqueId);
        out->model = V4L2Devices::model(uniqueId);
        out->useFormat = useV4L2Format;
        return true;
    }
    for (const PulseSourceInfo& source : PulseDevices::sources()) {
        if (source.name != uniqueId)
            continue;
        out->formatName = "pulse";
        out->url = uniqueId;
        out->options["sample_rate"] = QString::number(AudioFormat::kSampleRate);
        out->options["channels"] = QString::number(AudioFormat::kChannels);
        // Small reads keep the capture latency near one mix tick.
        out->options["fragment_size"] = "4096";
        out->hasAudio = true;
        out->model = source.productName.isEmpty() ? source.driver : source.productName;
        return true;
    }
    return false;
}

// An empty result means the format has no name here, and useV4L2Format() then leaves input_format
// out.
QString CaptureDeviceInput::v4l2InputFormat(unsigned fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return "yuyv422";
    case V4L2_PIX_FMT_UYVY: return "uyvy422";
    case V4L2_PIX_FMT_MJPEG: return "mjpeg";
    case V4L2_PIX_FMT_JPEG: return "mjpeg";
    case V4L2_PIX_FMT_H264: return "h264";
    case V4L2_PIX_FMT_YUV420: return "yuv420p";
    case V4L2_PIX_FMT_NV12: return "nv12";
    case V4L2_PIX_FMT_RGB24: return "rgb24";
    case V4L2_PIX_FMT_BGR24: return "bgr24";
    default: return QString();
    }
}
