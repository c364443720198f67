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

// The command line of the benchmarks: each accepts the flags it names.
enum Flag {
    Seconds = 1,    // --seconds N (at least 10)
    Record = 2,     // --record
    Smaps = 4,      // --smaps
    Movies = 8,     // --movies DIR
    Maximized = 16, // --maximized
    NoPreview = 32, // --no-preview
    Minutes = 64,   // --minutes N (at least 1)
    Hog = 128,      // --hog [THREADS]
};
struct Options
{
    int seconds = 120;
    int minutes = 10;
    int hogThreads = -1; // -1 none, 0 one per core
    bool record = false;
    bool smaps = false;
    bool maximized = false;
    bool preview = true;
    QString movies; // where the movies are kept between runs
};
// False, with the usage line on stderr, on a flag not in `accepted`.
bool parseOptions(const char* program, int accepted, int argc, char** argv, Options* o);

// What every engine benchmark does once the application exists: debug
// lines off, a closed peer no signal, and the shared OpenGL context the
// compositor needs. False, with the reason on stderr, when there is none.
bool readyToMeasure();

// The movies in `keptDir` (made there unless they are there already), or
// in `scratchDir` when none is kept; empty, with a line on stderr, when
// they could not be made.
QStringList moviesIn(const QString& keptDir, const QString& scratchDir);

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
