#pragma once
#include <QStringList>
#include <functional>

// What the main window's start asks of the machine. The program uses the
// real ones; tests put their own in to watch the start or to play a machine
// without sound output.
struct ShellParts
{
    // The video-device enumeration the start warms up (on a helper thread).
    std::function<QStringList()> listVideoDevices;
    // Whether the system has a default audio output.
    std::function<bool()> hasAudioOutput;
    // How long the start waits for the enumeration before going on without it.
    int deviceWarmUpLimitMs = 15000;

    // The real enumeration and audio output check.
    static ShellParts system();
};
