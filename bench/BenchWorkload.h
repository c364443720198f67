#pragma once
#include <QDir>
#include <QImage>
#include <QString>
#include <QStringList>

class NginxRtmpServer;

// The workload both whole-program benchmarks run: three looping 1080p25
// movies with sound, a lower third and a ticker, live to nginx-rtmp; and
// what they read back from what nginx received.
namespace BenchWorkload {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kVideoKbps = 4000;
constexpr int kAudioKbps = 128;
constexpr int kMovies = 3;
constexpr int kMovieSeconds = 20;

// Makes the movies in `dir` unless they are there already (a kept folder);
// empty, with a line on stderr, when ffmpeg failed.
QStringList makeMovies(const QDir& dir);

QImage lowerThird();
QImage tickerText();
QImage tickerRibbon();

// The sound/picture offset nginx received: the first and the last audio
// packet's time stamp against the video's, and the largest distance
// between the two streams (every audio packet against the picture that
// arrived before it in the file).
struct ServerOffsets
{
    bool ok = false;
    int videoPackets = 0, audioPackets = 0;
    double seconds = 0;
    qint64 startMs = 0, endMs = 0, largestLeadMs = 0;
    QString error;
};
// What nginx recorded of `stream` (waits for the file to be closed).
QString serverRecording(const NginxRtmpServer& server, const QString& stream);
ServerOffsets serverOffsets(const QString& recording);

// Pictures in the recording, and how many of them differ from the picture
// before (decoded and compared by checksum), over the stream's time span.
struct DistinctPictures
{
    bool ok = false;
    int frames = 0;
    int distinct = 0;
    int distinctTimestamps = 0;
    double seconds = 0;
    QString error;
};
DistinctPictures distinctPictures(const QString& recording);

} // namespace BenchWorkload
