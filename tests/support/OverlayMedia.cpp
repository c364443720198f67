/*
 * Makes four small media files with ffmpeg on first use and gives out their paths. Each accessor
 * goes through files(), so the first call, even of error(), makes the whole set. The paths are
 * returned whether or not the files exist, so a test has to look at error() first.
 */
#include "tests/support/OverlayMedia.h"
#include "core/EngineFactory.h"
#include "sources/AVSource.h"
#include "tests/support/FrameCounterMedia.h"

#include <QStringList>
#include <QTemporaryDir>

namespace {
struct Files
{
    Files()
    {
        const QStringList h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        const QStringList aac = {"-c:a", "aac", "-b:a", "96k", "-ac", "2"};
        auto picture = [](double s) {
            return QStringList{"-f", "lavfi", "-i", QString("color=c=blue:s=64x48:r=25:d=%1").arg(s)};
        };
        auto tone = [](double s) {
            return QStringList{"-f", "lavfi", "-i", QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(s)};
        };
        struct File
        {
            QString name;
            QStringList args;
        };
        const QList<File> files = {
            {"short.mp4", picture(0.6) + tone(0.6) + h264 + aac},
            {"long.MOV", picture(3) + tone(3) + h264 + aac},
            {"silent.mp4", picture(0.6) + h264},
            {"tone.wav", tone(4) + QStringList{"-ac", "2", "-c:a", "pcm_s16le"}},
        };
        // Stops at the first failure, so the files after it are missing too and `error` holds the
        // reason for that one.
        for (const File& f : files)
            if (!FrameCounterMedia::makeFile(dir.filePath(f.name), f.args, &error))
                return;
    }
    QTemporaryDir dir;
    QString error;
};

Files& files()
{
    // Built once even if several threads get here together, and destroyed at normal program exit,
    // which removes the folder.
    static Files made;
    return made;
}
}

namespace OverlayMedia {
QString shortMovie() { return files().dir.filePath("short.mp4"); }
QString longMovie() { return files().dir.filePath("long.MOV"); }
QString silentMovie() { return files().dir.filePath("silent.mp4"); }
QString toneWav() { return files().dir.filePath("tone.wav"); }
QString error() { return files().error; }
}

void OverlayMedia::installMoviePlayer()
{
    EngineFactory::setSourceMaker("AVSource", [](const QString& type, const QString& name, const QVariant&) {
        return AVSource::make(type, name);
    });
}
