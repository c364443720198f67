#include "tests/support/TestGif.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace TestGif {

QString make(const QString& path, const QList<QColor>& colours, const QList<int>& delaysMs, QSize size)
{
    if (colours.isEmpty() || colours.size() != delaysMs.size())
        return "one delay per colour, at least one frame";
    QTemporaryDir dir;
    if (!dir.isValid())
        return "no temporary folder";
    for (int i = 0; i < colours.size(); ++i) {
        QImage frame(size, QImage::Format_RGB32);
        frame.fill(Qt::white);
        for (int y = 0; y < size.height() / 2; ++y)
            for (int x = 0; x < size.width(); ++x)
                frame.setPixelColor(x, y, colours[i]);
        if (!frame.save(dir.filePath(QString("f%1.ppm").arg(i))))
            return "cannot write a frame";
    }
    // Frames read at 100 per second are moved to their start times (in
    // centiseconds); the muxer turns the gaps into the frames' delays.
    QList<int> starts{0};
    for (int i = 1; i < delaysMs.size(); ++i)
        starts.append(starts.last() + delaysMs[i - 1] / 10);
    QString expr = QString::number(starts.last());
    for (int i = starts.size() - 2; i >= 0; --i)
        expr = QString("if(eq(N,%1),%2,%3)").arg(i).arg(starts[i]).arg(expr);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-framerate", "100", "-i", dir.filePath("f%d.ppm"),
                            "-filter_complex",
                            // One palette made from the frames, no dithering: exact colours.
                            QString("setpts='%1',split[a][b];[a]palettegen=reserve_transparent=0[p];"
                                    "[b][p]paletteuse=dither=none").arg(expr),
                            "-fps_mode", "vfr",
                            "-final_delay", QString::number(delaysMs.last() / 10), "-loop", "0", path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return "ffmpeg failed: " + QString::fromLocal8Bit(ffmpeg.readAll());
    return QString();
}

bool makeWithoutFrames(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Logical screen 16 x 16, no colour table, then the trailer.
    const char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0, 0, 0, ';'};
    return file.write(bytes, sizeof bytes) == qint64(sizeof bytes);
}

} // namespace TestGif
