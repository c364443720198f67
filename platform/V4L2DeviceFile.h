#pragma once
#include "platform/IV4L2Device.h"

#include <QString>

// An opened /dev/video node; closed with the object.
class V4L2DeviceFile : public IV4L2Device {
public:
    explicit V4L2DeviceFile(const QString& path);
    ~V4L2DeviceFile() override;
    V4L2DeviceFile(const V4L2DeviceFile&) = delete;
    V4L2DeviceFile& operator=(const V4L2DeviceFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    // errno of a failed open, 0 when open.
    int openError() const { return error; }
    int query(unsigned long request, void* arg) override;

private:
    int fd = -1;
    int error = 0;
};
