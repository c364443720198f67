/*
 * Fills the start's hooks with the real device enumeration and Qt's default audio output check.
 */
#include "app/ShellParts.h"
#include "sources/CaptureDevices.h"

#include <QAudioDeviceInfo>

ShellParts ShellParts::system()
{
    ShellParts p;
    p.listVideoDevices = [] { return getVideoCaptureDevices(); };
    p.hasAudioOutput = [] { return !QAudioDeviceInfo::defaultOutputDevice().isNull(); };
    return p;
}
