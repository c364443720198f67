#pragma once

// One opened video device as the lister talks to it: the real node, or a
// recording of a camera's answers in the tests (there is no camera in CI).
class IV4L2Device {
public:
    virtual ~IV4L2Device() = default;
    // The ioctl request on the device: 0, or the errno value of the failure.
    virtual int query(unsigned long request, void* arg) = 0;
};
