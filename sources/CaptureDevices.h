#pragma once
#include "platform/V4L2Devices.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Capture devices listed as the device strings of SourceNames.h
// ("<name>#msp#<unique id>"). Cameras come from V4L2 (the unique id is a
// stable /dev path the grabber opens), microphones from the PulseAudio
// sources (the unique id is the source name).

enum class CaptureMediaType { Video, Audio, Muxed };

// Device strings of one media type; for video also the DeckLink inputs and NDI sources.
QStringList getCaptureDevicesMac(CaptureMediaType type);
// Cameras, then DeckLink inputs, then NDI sources, then muxed devices.
QStringList getVideoCaptureDevicesMac();
QStringList getAudioCaptureDevicesMac();
QStringList getVideoCaptureDevices();
QStringList getAudioCaptureDevices();

// The model of the device with that unique id; empty when no device has it.
QString getDeviceModel(const QString& uniqueId);

// "%d x %d / %0.2f fps (%s)": the text a camera format is shown and chosen by.
QString cameraFormatText(int width, int height, double maxFps, const QString& formatName);
// Format texts of every format at least minWidth wide, one per rate range whose maximum reaches minFps.
QStringList cameraFormatTexts(const QVector<V4L2Format>& formats, int minWidth, double minFps);
QStringList getFormatsMac(const QString& uniqueId);
// getFormatsMac of the unique id in a device string.
QStringList getFormats(const QString& deviceName);

// Qt Multimedia's view of the devices, behind two fixed entries each.
QStringList getVideoCaptureDevicesQt();
QStringList getAudioCaptureDevicesQt();
