#pragma once
#include <QString>
#include <QStringList>
#include <QVector>

class IV4L2Device;

// Frames per second a format offers: one discrete rate (min == max) or a range.
struct V4L2FrameRateRange {
    double minFps = 0;
    double maxFps = 0;
};

// One pixel format at one frame size, with its rates in the driver's order.
struct V4L2Format {
    unsigned pixelFormat = 0; // V4L2 fourcc
    QString name;             // the driver's description, e.g. "YUYV 4:2:2"
    int width = 0;
    int height = 0;
    QVector<V4L2FrameRateRange> frameRates;
};

struct V4L2DeviceInfo {
    QString name;     // the card name
    QString uniqueId; // a stable path to the node that the grabber can open
    QString node;     // /dev/videoN
    QString driver;
    QString busInfo;
    QString model;
};

// Video capture devices as V4L2 reports them.
class V4L2Devices {
public:
    // Video capture nodes in node-number order; metadata, output and codec nodes left out.
    static QVector<V4L2DeviceInfo> list();
    // Formats of a listed device; empty for an id no listed device has.
    static QVector<V4L2Format> formats(const QString& uniqueId);
    static QString model(const QString& uniqueId);

    // Card, driver and bus of a device; false when it does not capture video.
    static bool readCapabilities(IV4L2Device& device, V4L2DeviceInfo& info);
    static QVector<V4L2Format> readFormats(IV4L2Device& device);
    // The first link in linkDirs that leads to node (by-id before by-path), else node.
    static QString stableId(const QString& node, const QStringList& linkDirs);
    // USB vendor and product ids (hex text) of the device behind a sysfs device folder.
    static bool usbIds(const QString& sysDevice, QString& vendor, QString& product);
    // UVC cameras get the model form camera-type detection knows; others their driver.
    static QString modelName(const QString& driver, const QString& vendorHex, const QString& productHex);
};
