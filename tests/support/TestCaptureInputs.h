#pragma once

// Capture devices every machine has, opened through the program's own
// grabber: while installed, these unique ids resolve to libavdevice inputs
// (all others to the machine's real cameras and microphones).
//   "zv-test-camera"   a 64x48 frame-counter camera at 50 fps, with formats
//                      to switch to (their frames are the size chosen)
//   "zv-uvc-camera"    the same camera with a UVC model (4:2:2 capture)
//   "zv-short-camera"  the same camera, unplugged after 0.3 s
//   "zv-broken-camera" a device that is listed but will not open
class TestCaptureInputs
{
public:
    static void install();
    static void remove();
};
