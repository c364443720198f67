#pragma once
#include "sources/CaptureDeviceInput.h"

#include <QRegularExpression>
#include <QString>

// Capture devices for whole-programme runs, opened by the program's own
// grabber through libavdevice's lavfi input and paced in real time like
// hardware. While installed, these unique ids resolve to lavfi graphs (all
// others to the machine's own devices):
//   "zv-pattern-<n>-<W>x<H>"  testsrc2 at W x H, 25 fps; cameras with other
//                             n are separate devices showing the same kind
//                             of picture
//   "zv-tone-<Hz>"            a sine of Hz at 44100 Hz (a microphone)
// Header-only so that the benchmarks can use it too.
namespace PatternCaptureInputs {

// Device strings as the registry and the slots take them.
inline QString cameraName(int n, int width, int height)
{
    return QString("Pattern camera %1#msp#zv-pattern-%1-%2x%3").arg(n).arg(width).arg(height);
}

inline QString microphoneName(int hz)
{
    return QString("Tone microphone#msp#zv-tone-%1").arg(hz);
}

inline bool resolve(const QString& id, CaptureDeviceInput* out)
{
    static const QRegularExpression camera("^zv-pattern-\\d+-(\\d+)x(\\d+)$");
    static const QRegularExpression tone("^zv-tone-(\\d+)$");
    const QRegularExpressionMatch c = camera.match(id);
    if (c.hasMatch()) {
        out->formatName = "lavfi";
        out->url = QString("testsrc2=size=%1x%2:rate=25,realtime").arg(c.captured(1), c.captured(2));
        out->hasVideo = true;
        return true;
    }
    const QRegularExpressionMatch t = tone.match(id);
    if (t.hasMatch()) {
        out->formatName = "lavfi";
        out->url = QString("sine=frequency=%1:sample_rate=44100,arealtime").arg(t.captured(1));
        out->hasAudio = true;
        return true;
    }
    return CaptureDeviceInput::lookupDevice(id, out);
}

inline void install() { CaptureDeviceInput::setResolver(resolve); }
inline void remove() { CaptureDeviceInput::setResolver({}); }

} // namespace PatternCaptureInputs
