#pragma once
#include <QList>
#include <QString>

// A lip-sync movie: black pictures with a white flash and a 1 kHz beep
// starting together at every whole second, and the reading of where the
// flashes and beeps of a recording or a received stream fall.
class SyncMovie
{
public:
    static constexpr int kMarkMs = 120; // how long a flash and a beep last

    // H.264 + AAC, 25 fps, 44100 Hz stereo. False with the reason in *error.
    static bool make(const QString& path, int width, int height, int seconds, QString* error);

    struct Marks
    {
        QList<double> flashesMs; // where a white picture follows a dark one
        QList<double> beepsMs;   // where the sound rises out of silence
    };
    // The marks of a media file, each on its own stream's time line; empty
    // with the reason in *error when it cannot be read.
    // `fromSeconds` > 0 reads from that point of the file on.
    // untilSeconds > 0 ends the read there: a file still growing (a live
    // recording) is otherwise read as long as it grows.
    static Marks read(const QString& path, QString* error, double fromSeconds = 0, double untilSeconds = 0);

    struct Pair
    {
        double flashMs;
        double offsetMs; // beep - flash: > 0 when the sound is late
    };
    // Each flash with the beep nearest to it (within half a second).
    static QList<Pair> pairs(const Marks& marks);
    // How far the marks around `atMs` (the median of `count`) sit from the
    // one-second grid through the first mark: a sound that lost 20 ms since
    // the first beep sits 20 ms early.
    static bool gridDrift(const QList<double>& marksMs, double atMs, int count, double* driftMs);
    // The median offset of the `count` pairs around `atMs`; false when none.
    static bool offsetAround(const QList<Pair>& pairs, double atMs, int count, double* offsetMs);
};
