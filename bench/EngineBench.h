#pragma once
#include "bench/BenchWorkload.h"
#include "bench/ThreadCpu.h"
#include "core/EngineFigures.h"

#include <QElapsedTimer>
#include <QString>
#include <vector>

class Manager;

// The figures of a whole-engine run, taken and printed the same way by
// both benchmarks: delivered pictures, skipped ticks, drops, CPU, memory,
// latency to the send list, per-thread CPU, and what nginx received.
class MovieProgress;

class EngineBench
{
public:
    explicit EngineBench(Manager* engine);

    // The measured run starts now.
    void begin();
    // Once a second during the run.
    void sample();
    // The measured run ends now (before the outputs stop).
    void end();
    double elapsedSeconds() const { return wall.nsecsElapsed() / 1e9; }
    // The whole measured run: begin, `seconds` of the event loop sampled
    // once a second with the movies checked every `checkSeconds`, end.
    void measure(int seconds, MovieProgress& progress, int checkSeconds);

    // The GUI's figures, for the whole program: its thread's CPU is taken
    // here, the stall and response by the caller's heartbeat.
    struct Gui
    {
        bool shown = false;
        double longestStallMs = 0;
        double p99ResponseMs = 0;
        QString window; // how the windows were shown
        QString previews; // the pictures read back for them each mix
    };

    void print(const QString& what, bool record, bool smaps, const BenchWorkload::ServerOffsets& offsets,
               const BenchWorkload::DistinctPictures& pictures, const Gui& gui) const;

    // Prints a FAILED line for each movie that stopped advancing, for no
    // check at all and for a stream nginx never received; returns how many.
    int printFailures(const MovieProgress& progress, int checkSeconds, const BenchWorkload::ServerOffsets& offsets,
                      const BenchWorkload::DistinctPictures& pictures) const;

    quint64 deliveredPictures() const { return after.live.frames - before.live.frames; }

private:
    struct Sample
    {
        double atSeconds;
        qint64 rssKb;
    };

    Manager* engine;
    EngineFigures before, after;
    double cpuBefore = 0, cpu = 0;
    double wallSeconds = 0;
    QElapsedTimer wall;
    ThreadCpu threads;
    std::vector<Sample> samples;
    std::vector<double> medians, p95s;
    qint64 peakKb = 0;
    int arenas = 0;
    double mallocFreeMb = 0, mallocUsedMb = 0;
    std::vector<std::pair<qint64, QByteArray>> mappings;
};
