/*
 * Finds the video capture nodes under /dev and describes each one through V4L2 queries and sysfs.
 * The listing opens a node, drops it unless it can stream captured video, and then adds a stable
 * id and a model name. Lookups by id run the whole listing again and compare ids, so no device
 * state is kept between calls. The readers work on an IV4L2Device, and their enumerations count an
 * index up until a query fails.
 */
#include "platform/V4L2Devices.h"
#include "platform/V4L2DeviceFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <linux/videodev2.h>

namespace {

// strnlen keeps the scan inside the array, even when the text fills it and leaves no room for a
// NUL.
QString fixedText(const __u8* text, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(text), int(strnlen(reinterpret_cast<const char*>(text), size)));
}

// V4L2 gives the seconds per frame as a fraction, so the rate is its inverse: 1001/30000 becomes
// about 29.97. A zero numerator gives 0 instead of a division by zero.
double fps(const v4l2_fract& interval)
{
    return interval.numerator ? double(interval.denominator) / interval.numerator : 0;
}

QVector<V4L2FrameRateRange> readRates(IV4L2Device& device, unsigned pixelFormat, int width, int height)
{
    QVector<V4L2FrameRateRange> rates;
    for (unsigned i = 0;; ++i) {
        v4l2_frmivalenum iv {};
        iv.index = i;
        iv.pixel_format = pixelFormat;
        iv.width = unsigned(width);
        iv.height = unsigned(height);
        // The driver refuses the first index past its last entry, which ends the loop. Other
        // errors end it too, and the rates read so far are kept.
        if (device.query(VIDIOC_ENUM_FRAMEINTERVALS, &iv) != 0)
            break;
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const double f = fps(iv.discrete);
            rates.append({f, f});
        } else {
            // A continuous or stepwise range comes as one entry: the longest interval is the lowest rate.
            rates.append({fps(iv.stepwise.max), fps(iv.stepwise.min)});
            break;
        }
    }
    return rates;
}

QString sysDeviceOf(const QString& node)
{
    return "/sys/class/video4linux/" + QFileInfo(node).fileName() + "/device";
}

} // namespace

bool V4L2Devices::readCapabilities(IV4L2Device& device, V4L2DeviceInfo& info)
{
    v4l2_capability cap {};
    if (device.query(VIDIOC_QUERYCAP, &cap) != 0)
        return false;
    // `capabilities` covers the whole physical device, while `device_caps` covers just the opened
    // node. Preferring the latter keeps out a camera's metadata node, which would otherwise appear
    // to capture video.
    const __u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    // The grabber reads single-planar frames by streaming I/O.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return false;
    // `info` is written after the checks, so a rejected device leaves it untouched.
    info.name = fixedText(cap.card, sizeof cap.card);
    info.driver = fixedText(cap.driver, sizeof cap.driver);
    info.busInfo = fixedText(cap.bus_info, sizeof cap.bus_info);
    return true;
}

QVector<V4L2Format> V4L2Devices::readFormats(IV4L2Device& device)
{
    QVector<V4L2Format> formats;
    for (unsigned f = 0;; ++f) {
        v4l2_fmtdesc desc {};
        desc.index = f;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (device.query(VIDIOC_ENUM_FMT, &desc) != 0)
            break;
        const QString name = fixedText(desc.description, sizeof desc.description);
        for (unsigned s = 0;; ++s) {
            v4l2_frmsizeenum size {};
            size.index = s;
            size.pixel_format = desc.pixelformat;
            // A format whose first size query fails adds no entry to the result.
            if (device.query(VIDIOC_ENUM_FRAMESIZES, &size) != 0)
                break;
            V4L2Format format;
            format.pixelFormat = desc.pixelformat;
            format.name = name;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                format.width = int(size.discrete.width);
                format.height = int(size.discrete.height);
            } else {
                // A size range is offered at its largest size only.
                format.width = int(size.stepwise.max_width);
                format.height = int(size.stepwise.max_height);
            }
            // Rates depend on the size, so they are asked for the exact width and height stored
            // above.
            format.frameRates = readRates(device, desc.pixelformat, format.width, format.height);
            formats.append(format);
            // A size range is a single entry, so there is no further index to ask for.
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                break;
        }
    }
    return formats;
}

QString V4L2Devices::stableId(const QString& node, const QStringList& linkDirs)
{
    // A node that does not exist has an empty canonical path; no link then matches and `node`
    // itself is returned.
    const QString target = QFileInfo(node).canonicalFilePath();
    for (const QString& dir : linkDirs) {
        // QDir::System is needed because these links lead to device nodes, not regular files.
        // Sorting by name makes the choice repeatable when several links match.
        const QFileInfoList links = QDir(dir).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& link : links) {
            if (link.isSymLink() && !target.isEmpty() && link.canonicalFilePath() == target)
                return link.absoluteFilePath();
        }
    }
    return node;
}

bool V4L2Devices::usbIds(const QString& sysDevice, QString& vendor, QString& product)
{
    // The node's device is the USB interface; the ids sit on the USB device above it.
    QDir dir(QFileInfo(sysDevice).canonicalFilePath());
    if (dir.path().isEmpty())
        return false;
    // Tries the starting folder and up to two parents. From .../1-4/1-4:1.0 the first try finds no
    // id files and the second reads them in .../1-4.
    for (int up = 0; up < 3; ++up) {
        QFile v(dir.filePath("idVendor"));
        QFile p(dir.filePath("idProduct"));
        if (v.open(QIODevice::ReadOnly) && p.open(QIODevice::ReadOnly)) {
            vendor = QString::fromLatin1(v.readAll()).trimmed();
            product = QString::fromLatin1(p.readAll()).trimmed();
            return !vendor.isEmpty() && !product.isEmpty();
        }
        if (!dir.cdUp())
            break;
    }
    return false;
}

QString V4L2Devices::modelName(const QString& driver, const QString& vendorHex, const QString& productHex)
{
    bool vendorOk = false;
    bool productOk = false;
    // The ids are read as hex but printed in decimal: "046d" and "0825" give VendorID_1133
    // ProductID_2085. Empty text fails to parse, which leads to the driver name.
    const uint vendor = vendorHex.toUInt(&vendorOk, 16);
    const uint product = productHex.toUInt(&productOk, 16);
    if (driver == "uvcvideo" && vendorOk && productOk)
        return QString("UVC Camera VendorID_%1 ProductID_%2").arg(vendor).arg(product);
    return driver;
}

QVector<V4L2DeviceInfo> V4L2Devices::list()
{
    QStringList nodes = QDir("/dev").entryList({"video*"}, QDir::System | QDir::Files);
    static const QRegularExpression numbered("^video(\\d+)$");
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [](const QString& n) { return !numbered.match(n).hasMatch(); }),
                nodes.end());
    // Compares the digits after the five letters of "video" as numbers, so video2 comes before
    // video10.
    std::sort(nodes.begin(), nodes.end(), [](const QString& a, const QString& b) {
        return a.midRef(5).toInt() < b.midRef(5).toInt();
    });

    QVector<V4L2DeviceInfo> devices;
    for (const QString& n : nodes) {
        const QString node = "/dev/" + n;
        V4L2DeviceFile file(node);
        if (!file.isOpen()) {
            qDebug() << "V4L2: cannot open" << node << strerror(file.openError());
            continue;
        }
        V4L2DeviceInfo info;
        if (!readCapabilities(file, info))
            continue;
        info.node = node;
        info.uniqueId = stableId(node, {"/dev/v4l/by-id", "/dev/v4l/by-path"});
        QString vendor, product;
        // The result can be ignored: without both ids modelName() falls back to the driver.
        usbIds(sysDeviceOf(node), vendor, product);
        info.model = modelName(info.driver, vendor, product);
        devices.append(info);
    }
    return devices;
}

QVector<V4L2Format> V4L2Devices::formats(const QString& uniqueId)
{
    // Only listed devices are opened: the id may come from a saved layout.
    for (const V4L2DeviceInfo& info : list()) {
        if (info.uniqueId != uniqueId)
            continue;
        // list() has already closed its own handle, so the node is opened afresh and may fail now.
        V4L2DeviceFile file(info.node);
        return file.isOpen() ? readFormats(file) : QVector<V4L2Format>();
    }
    return {};
}

QString V4L2Devices::model(const QString& uniqueId)
{
    for (const V4L2DeviceInfo& info : list()) {
        if (info.uniqueId == uniqueId)
            return info.model;
    }
    return QString();
}
