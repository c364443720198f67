#pragma once
#include <QMap>
#include <QString>

enum StreamingMode {
    Facebook = 1,
    YouTube = 2,
    Periscope = 3,
    RTMPServer = 5,
};

// Display labels of the services; every file that includes this has its own copy.
static const QMap<StreamingMode, QString> streamingModeNames = {
    {Facebook, "Facebook"},
    {YouTube, "YouTube"},
    {Periscope, "Periscope"},
    {RTMPServer, "RTMP Server \n(Twitch, Vimeo, Restream.io etc)"},
};

QString getStreamingModeName(StreamingMode mode);
