/*
 * Turns two readings of running byte and frame counters into whole-number rates and status texts.
 */
#include "app/AirStatistics.h"
#include "live/StreamSettings.h"

AirStatistics AirStatistics::tick(quint64 bytes, quint64 frames, quint64 prevBytes, quint64 prevFrames,
                                  int audioKbps)
{
    AirStatistics s;
    // Bytes x 8 / 1024 over the 10 s tick.
    s.kbs = static_cast<int>(static_cast<float>(bytes - prevBytes) / 1280.0);
    // Fractions are cut off: 1,280,000 bytes and 300 frames in one tick give 1000 Kbs and 30 fps,
    // while 9 frames give 0 fps and no texts.
    s.fps = static_cast<int>(static_cast<float>(frames - prevFrames) / 10.0);
    s.show = s.kbs * s.fps > 0;
    if (s.show) {
        s.status = QString("%1 fps  %2 Kbs").arg(s.fps).arg(s.kbs);
        s.toolTip = QString("settings - video: %1 Kbs, audio: %2 Kbs")
                        .arg(StreamSettings::videoBitrate(s.kbs, audioKbps))
                        .arg(audioKbps);
    }
    return s;
}
