#pragma once
#include <QString>
#include <QtGlobal>

// One tick of the air statistics (every 10 s while live): the rates since
// the last tick and the status texts they give.
struct AirStatistics
{
    int kbs = 0; // kilobits (of 1024 bits) per second
    int fps = 0;
    // False when no bytes or no pictures went out: the texts stay as they were.
    bool show = false;
    QString status;
    QString toolTip;

    // `audioKbps` is the live audio bit rate setting.
    static AirStatistics tick(quint64 bytes, quint64 frames, quint64 prevBytes, quint64 prevFrames, int audioKbps);
};
