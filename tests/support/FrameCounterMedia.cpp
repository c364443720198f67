/*
 * Draws each frame's number as a brightness step and reads the step back from the centre of a
 * picture. The two formulas are inverses, so a change to the offset or step in graph() needs the
 * same change in frameNumber().
 */
#include "tests/support/FrameCounterMedia.h"

#include <QProcess>
#include <cmath>
#include <cstdlib>

QString FrameCounterMedia::graph(int width, int height, double rate, double seconds, bool realtime)
{
    // Luma 16 + 4 n over the video range; chroma neutral.
    QString g = QString("color=c=black:s=%1x%2:r=%3").arg(width).arg(height).arg(rate);
    if (seconds > 0)
        g += QString(":d=%1").arg(seconds);
    g += QString(",format=yuv420p,geq=lum=16+4*mod(N\\,%1):cb=128:cr=128").arg(kCycle);
    if (realtime)
        g += ",realtime";
    return g;
}

int FrameCounterMedia::frameNumber(const QImage& picture)
{
    const QColor c = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    if (std::abs(c.red() - c.green()) > 6 || std::abs(c.green() - c.blue()) > 6)
        return -1;
    // Brings the full-range grey back to video-range luma. Frame 10 has luma 56 and shows as grey
    // 47; 16 + 47 * 219 / 255 is about 56.4, and 40.4 / 4 rounds to 10.
    const double luma = 16 + c.green() * 219.0 / 255.0;
    return int(std::lround((luma - 16) / 4)) % kCycle;
}

bool FrameCounterMedia::makeFile(const QString& path, const QStringList& args, QString* error, int timeoutMs)
{
    QProcess ff;
    ff.setProcessChannelMode(QProcess::MergedChannels);
    ff.start("ffmpeg", QStringList{"-nostdin", "-y", "-loglevel", "error"} + args + QStringList{path});
    if (!ff.waitForFinished(timeoutMs) || ff.exitStatus() != QProcess::NormalExit || ff.exitCode() != 0) {
        if (error)
            *error = "ffmpeg: " + QString::fromLocal8Bit(ff.readAll()) + ff.errorString();
        return false;
    }
    return true;
}
