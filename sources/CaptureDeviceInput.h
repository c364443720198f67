#pragma once
#include "platform/V4L2Devices.h"

#include <QMap>
#include <QString>
#include <QVector>
#include <functional>

// How a capture device, known by its unique id, is opened through
// libavdevice: a V4L2 camera ("v4l2", the device path) or a PulseAudio
// source ("pulse", the source name) at 44100 Hz stereo.
class CaptureDeviceInput
{
public:
    QString formatName;
    QString url;
    QMap<QString, QString> options;
    bool hasVideo = false;
    bool hasAudio = false;
    // What camera-type detection reads (the device's model).
    QString model;
    // The device's formats, in the device's order.
    QVector<V4L2Format> formats;
    // Sets the options that open the device at one format and rate.
    std::function<void(CaptureDeviceInput& input, const V4L2Format& format, const V4L2FrameRateRange& rate)> useFormat;

    // False when no device has that unique id. Goes through the resolver
    // when one is set.
    static bool lookup(const QString& uniqueId, CaptureDeviceInput* out);
    // The V4L2 cameras and PulseAudio sources of this machine.
    static bool lookupDevice(const QString& uniqueId, CaptureDeviceInput* out);

    // Replaces the device lookup (the tests name their own inputs, e.g.
    // libavdevice's lavfi, and run them through the same grabber); an empty
    // resolver brings the devices back.
    using Resolver = std::function<bool(const QString& uniqueId, CaptureDeviceInput* out)>;
    static void setResolver(Resolver resolver);

    // The libavdevice name of a V4L2 pixel format ("yuyv422", "mjpeg", ...),
    // empty when there is none.
    static QString v4l2InputFormat(unsigned fourcc);
};
