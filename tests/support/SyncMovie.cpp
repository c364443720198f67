/*
 * Makes a movie with a flash and a beep at every whole second, and measures how far apart the two
 * fall in a media file. read() has ffprobe turn the pictures into brightness and the sound into
 * level, one line per frame, and picks out the rising edges. The functions after it work on those
 * times alone: offsetAround() takes what pairs() has matched, while gridDrift() looks at one list
 * of marks by itself.
 */
#include "tests/support/SyncMovie.h"
#include "tests/support/FrameCounterMedia.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// Runs ffprobe over a lavfi graph; its frames as "time,value" lines.
QStringList probeLines(const QString& graph, const QString& tag, QString* error)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-f", "lavfi", "-i", graph, "-show_entries",
                        "frame=pts_time:frame_tags=" + tag, "-of", "csv=p=0"});
    // A run that fails, cannot start or takes over ten minutes gives an empty list, as a graph
    // without frames would; *error tells them apart.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = "ffprobe: " + QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Filter arguments: the path inside a lavfi graph, quoted as the graph parser wants.
QString graphPath(const QString& path)
{
    QString p = path;
    // Backslashes go first, or those added for colons and quotes would be multiplied as well.
    p.replace("\\", "\\\\\\\\").replace(":", "\\\\:").replace("'", "\\\\\\'");
    return p;
}

}

bool SyncMovie::make(const QString& path, int width, int height, int seconds, QString* error)
{
    const double mark = kMarkMs / 1000.0;
    const QString video = QString("color=c=black:s=%1x%2:r=25:d=%3,"
                                  "drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,%4)'")
                              .arg(width)
                              .arg(height)
                              .arg(seconds)
                              .arg(mark);
    // The `|` separates channels, so the same expression twice gives stereo; the commas are
    // escaped because a bare one would end the filter.
    const QString audio = QString("aevalsrc='if(lt(mod(t\\,1)\\,%1)\\,0.5*sin(2*PI*1000*t)\\,0)|"
                                  "if(lt(mod(t\\,1)\\,%1)\\,0.5*sin(2*PI*1000*t)\\,0)':s=44100:d=%2")
                              .arg(mark)
                              .arg(seconds);
    return FrameCounterMedia::makeFile(path,
                                       {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio, "-c:v", "libx264",
                                        "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                        "-b:a", "128k", "-shortest"},
                                       error, 120000 + seconds * 500); // an hour's movie takes minutes to make
}

SyncMovie::Marks SyncMovie::read(const QString& path, QString* error, double fromSeconds, double untilSeconds)
{
    Marks marks;
    // Adds only the closing quote; the opening one comes with movie=' and amovie=' below.
    // seek_point therefore stands outside the quotes, as an option.
    QString file = graphPath(path) + "'";
    if (fromSeconds > 0)
        file += QString(":seek_point=%1").arg(fromSeconds, 0, 'f', 3);
    const QString end = QString::number(untilSeconds, 'f', 3);
    const QString untilVideo = untilSeconds > 0 ? ",trim=end=" + end : QString();
    const QString untilSound = untilSeconds > 0 ? ",atrim=end=" + end : QString();
    // Mean brightness of each picture.
    const QStringList pictures =
        probeLines("movie='" + file + untilVideo + ",signalstats", "lavfi.signalstats.YAVG", error);
    // A flash already on at the first picture, like the one at 0 in make()'s movie, is not
    // counted; the first mark is then the one near 1000 ms. `loud` below does the same for beeps.
    bool bright = true; // a flash counts only after a dark picture
    for (const QString& line : pictures) {
        const QStringList f = line.split(',');
        if (f.size() < 2)
            continue;
        const double t = f[0].toDouble() * 1000, y = f[1].toDouble();
        if (y > 128 && !bright)
            marks.flashesMs << t;
        bright = y > 128;
    }
    // The sound's level over each millisecond.
    const QStringList sound = probeLines("amovie='" + file + untilSound + ",asetnsamples=n=44:p=0,astats=metadata=1:reset=1",
                                         "lavfi.astats.Overall.RMS_level", error);
    double quietSince = -1e9;
    bool loud = true;
    for (const QString& line : sound) {
        const QStringList f = line.split(',');
        if (f.size() < 2)
            continue;
        const double t = f[0].toDouble() * 1000;
        const double db = f[1] == "-inf" ? -200 : f[1].toDouble();
        // make()'s tone has an RMS level near -9 dB, well over -20. The 300 ms keep a short
        // dropout inside a beep from counting as a second beep, while the 880 ms of silence
        // between beeps pass.
        if (db > -20 && !loud && t - quietSince > 300)
            marks.beepsMs << t;
        if (db > -20)
            loud = true;
        else if (db < -40) {
            // Levels from -40 to -20 change nothing, and quietSince keeps the moment the silence
            // began.
            if (loud)
                quietSince = t;
            loud = false;
        }
    }
    return marks;
}

QList<SyncMovie::Pair> SyncMovie::pairs(const Marks& marks)
{
    QList<Pair> out;
    for (double flash : marks.flashesMs) {
        double best = 1e9;
        for (double beep : marks.beepsMs)
            if (std::fabs(beep - flash) < std::fabs(best))
                best = beep - flash;
        // Beeps at 1030 and 2020 give the flash at 2000 an offset of 20. With the nearest beep at
        // 2600, or no beep at all, the flash is left out.
        if (std::fabs(best) < 500)
            out << Pair{flash, best};
    }
    return out;
}

bool SyncMovie::offsetAround(const QList<Pair>& pairs, double atMs, int count, double* offsetMs)
{
    QList<Pair> near = pairs;
    std::sort(near.begin(), near.end(), [atMs](const Pair& a, const Pair& b) {
        return std::fabs(a.flashMs - atMs) < std::fabs(b.flashMs - atMs);
    });
    std::vector<double> offsets;
    for (int i = 0; i < near.size() && i < count; ++i)
        offsets.push_back(near[i].offsetMs);
    if (offsets.empty())
        return false;
    // The median keeps one mismatched pair from moving the result; of 10, 20, 30 and 40 it takes
    // the upper middle one, 30.
    std::sort(offsets.begin(), offsets.end());
    *offsetMs = offsets[offsets.size() / 2];
    return true;
}

bool SyncMovie::gridDrift(const QList<double>& marksMs, double atMs, int count, double* driftMs)
{
    if (marksMs.isEmpty())
        return false;
    const double first = marksMs.first();
    QList<double> near = marksMs;
    std::sort(near.begin(), near.end(),
              [atMs](double a, double b) { return std::fabs(a - atMs) < std::fabs(b - atMs); });
    std::vector<double> drifts;
    for (int i = 0; i < near.size() && i < count; ++i) {
        const double since = near[i] - first;
        // First mark 1000, this one 60980: 59980 since, nearest grid point 60000, drift -20. A
        // drift over half a second would be measured from the next grid point.
        drifts.push_back(since - std::round(since / 1000) * 1000);
    }
    std::sort(drifts.begin(), drifts.end());
    *driftMs = drifts[drifts.size() / 2];
    return true;
}
