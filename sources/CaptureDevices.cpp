/*
 * Builds the device lists the operator picks from, as strings that carry a name and a unique id,
 * and answers questions about one device by its id. Cameras and PulseAudio sources pass through
 * one helper that filters and formats them, while DeckLink and NDI are handed the same list to
 * fill. Format queries go the other way: the id is taken back out of a device string, and that
 * camera's formats are filtered and turned into text. No list is kept here between calls, so each
 * call asks the platform layer again.
 */
#include "sources/CaptureDevices.h"
#include "platform/PulseDevices.h"
#include "sources/BMDSource.h"
#include "sources/NDISource.h"
#include "sources/SourceNames.h"

#include <QAudioDeviceInfo>
#include <QCameraInfo>
#include <QDebug>

namespace {

// Nothing without the driver.
void enumerateDeckLinkInputs(QStringList& list)
{
    BMDSource::enumerateDevices(list);
}

// Waits up to 300 ms for the network's sources; nothing without a runtime.
void enumerateNDISources(QStringList& list)
{
    NDISource::enumerateDevices(list);
}

void appendDevice(QStringList& list, const QString& name, const QString& uniqueId)
{
    // Cards of that maker are listed by the DeckLink enumeration instead.
    if (isBMDDeckLinkName(name))
        return;
    list.append(captureDeviceName(name, uniqueId));
    qDebug() << name;
}

} // namespace

QStringList getCaptureDevicesMac(CaptureMediaType type)
{
    QStringList list;
    switch (type) {
    case CaptureMediaType::Video:
        for (const V4L2DeviceInfo& camera : V4L2Devices::list())
            appendDevice(list, camera.name, camera.uniqueId);
        enumerateDeckLinkInputs(list);
        enumerateNDISources(list);
        break;
    case CaptureMediaType::Audio:
        for (const PulseSourceInfo& source : PulseDevices::sources()) {
            // A monitor source plays back what an output is sending and is no microphone, so it is
            // left out.
            if (!source.isMonitor)
                appendDevice(list, source.description, source.name);
        }
        break;
    case CaptureMediaType::Muxed:
        // Linux has no device that delivers picture and sound as one.
        break;
    }
    return list;
}

QStringList getVideoCaptureDevicesMac()
{
    // The muxed list is empty here, so the result is the video list unchanged.
    return getCaptureDevicesMac(CaptureMediaType::Video) + getCaptureDevicesMac(CaptureMediaType::Muxed);
}

QStringList getAudioCaptureDevicesMac()
{
    return getCaptureDevicesMac(CaptureMediaType::Audio);
}

QStringList getVideoCaptureDevices()
{
    return getVideoCaptureDevicesMac();
}

QStringList getAudioCaptureDevices()
{
    return getAudioCaptureDevicesMac();
}

QString getDeviceModel(const QString& uniqueId)
{
    if (uniqueId.isEmpty())
        return QString();
    const QString camera = V4L2Devices::model(uniqueId);
    if (!camera.isEmpty())
        return camera;
    // Reached only when no camera gave a model. A source without a product name answers with its
    // driver instead.
    for (const PulseSourceInfo& source : PulseDevices::sources()) {
        if (source.name == uniqueId && !source.isMonitor)
            return source.productName.isEmpty() ? source.driver : source.productName;
    }
    return QString();
}

QString cameraFormatText(int width, int height, double maxFps, const QString& formatName)
{
    // 1280, 720, 30 and "mjpeg" give "1280 x 720 / 30.00 fps (mjpeg)".
    return QString::asprintf("%d x %d / %0.2f fps (", width, height, maxFps) + formatName + ")";
}

QStringList cameraFormatTexts(const QVector<V4L2Format>& formats, int minWidth, double minFps)
{
    QStringList texts;
    for (const V4L2Format& format : formats) {
        if (format.width < minWidth)
            continue;
        // With minFps 21, a format whose ranges end at 30 and at 15 fps adds one text, for 30.
        for (const V4L2FrameRateRange& rate : format.frameRates) {
            if (rate.maxFps >= minFps)
                texts.append(cameraFormatText(format.width, format.height, rate.maxFps, format.name));
        }
    }
    return texts;
}

QStringList getFormatsMac(const QString& uniqueId)
{
    // 640 x 480 at 30 fps is listed; 320 x 240 is too narrow and 1920 x 1080 at 5 fps too slow.
    return cameraFormatTexts(V4L2Devices::formats(uniqueId), 640, 21);
}

QStringList getFormats(const QString& deviceName)
{
    return getFormatsMac(deviceUniqueId(deviceName));
}

QStringList getVideoCaptureDevicesQt()
{
    // The fixed entries come first, so the real cameras start at index 2.
    QStringList list {"VS-A", "VS-B"};
    for (const QCameraInfo& camera : QCameraInfo::availableCameras())
        list.append(camera.description());
    return list;
}

QStringList getAudioCaptureDevicesQt()
{
    QStringList list {"AS-A", "AS-B"};
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput))
        list.append(device.deviceName());
    return list;
}
