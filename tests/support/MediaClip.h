#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// A short H.264 + AAC clip made by ffmpeg from its test sources (testsrc2,
// sine), read back packet by packet with libavformat: what the live encoders
// will hand over, for tests that need real media before those exist.
class MediaClip
{
public:
    struct Packet
    {
        bool video = false;
        bool key = false;
        qint64 dtsMs = 0;
        qint64 ptsMs = 0;
        QByteArray data; // H.264 in AVCC form (4-byte lengths) or raw AAC
    };

    // 25 fps with a key frame every second, 44100 Hz stereo AAC, `bFrames`
    // B-frames at most. False with the reason in *error.
    bool make(const QString& dir, int width, int height, double seconds, int bFrames, QString* error);

    QList<Packet> packets; // in file order, time stamps from 0
    QByteArray sps;
    QByteArray pps;
    QByteArray audioConfig; // AudioSpecificConfig
    int videoCount() const;
    int audioCount() const;

private:
    bool read(const QString& path, QString* error);
};
