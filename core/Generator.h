#pragma once
#include "core/EngineFigures.h"
#include <QThread>
#include <memory>

class ClockTarget;
class ClockTimeSource;
class Worker;

// Keeps one clock's time: fires at 0, P, 2P, ... milliseconds and releases its
// worker. Kinds: 0 audio, 1 video, 5 screen capture, 7 call audio.
class Generator : public QThread
{
    Q_OBJECT
public:
    // `time` replaces the monotonic clock (tests); the generator takes it over.
    Generator(int kind, int rate, ClockTarget* target, QObject* parent = nullptr,
              ClockTimeSource* time = nullptr);
    ~Generator() override;

    const int kind;
    const int rate;
    const int periodUs;
    Worker* worker;
    // Ticks fired and ticks skipped because the worker was still busy.
    ClockCounts counts() const;

signals:
    void newTick();

protected:
    void run() override;

private:
    std::unique_ptr<ClockTimeSource> clock;
};
