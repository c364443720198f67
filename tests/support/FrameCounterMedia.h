#pragma once
#include <QImage>
#include <QString>
#include <QStringList>

// Pictures that carry their own frame number: grey frames whose brightness
// steps with the frame number (modulo kCycle), made by libavfilter. The same
// graph feeds a test camera (libavdevice's lavfi input) and the movie files
// the tests make with ffmpeg, so a drawn picture tells which frame it was.
class FrameCounterMedia
{
public:
    static constexpr int kCycle = 50;

    // A lavfi graph of such frames; `seconds` > 0 ends it after that long,
    // `realtime` paces it like a camera.
    static QString graph(int width, int height, double rate, double seconds, bool realtime);
    // The frame number (modulo kCycle) a read-back RGBA picture shows at its
    // centre; -1 when the pixel is not grey.
    static int frameNumber(const QImage& picture);
    // Runs ffmpeg with `args` writing `path`; false with its output in *error.
    static bool makeFile(const QString& path, const QStringList& args, QString* error, int timeoutMs = 120000);
};
