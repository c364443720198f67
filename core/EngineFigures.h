#pragma once
#include <QtGlobal>

// Health figures of the engine, read by the window and by the benchmarks.
// Counters run from the start of the engine (clocks) or of the session
// (live, recording); nothing here is reset by reading it.

struct ClockCounts
{
    quint64 ticks = 0;   // ticks handed to the worker
    quint64 skipped = 0; // ticks the worker was still busy for, never run
    // Audio clock: chunks made up for skipped ticks, and those of them that
    // went out as silence (a stall beyond what is mixed from the sources).
    quint64 caughtUp = 0;
    quint64 silenced = 0;
};

struct EncoderCounts
{
    quint64 encoded = 0; // pictures that came out of the encoder
    quint64 dropped = 0; // pictures given to it that never came out
};

struct LiveFigures
{
    quint64 bytes = 0;           // payload bytes queued for the server
    quint64 frames = 0;          // pictures handed to the encoder
    EncoderCounts video;         // the live encoder
    quint64 sendListDropped = 0; // pictures the send list threw away
    // Clock tick to the send list, over the recent pictures; -1 when unknown.
    double tickToSendMedianMs = -1;
    double tickToSendP95Ms = -1;
};

struct EngineFigures
{
    ClockCounts video;
    ClockCounts audio;
    ClockCounts screen;
    ClockCounts callAudio;
    LiveFigures live;
    EncoderCounts recording;
};
