#pragma once

// How many 20 ms chunks the audio worker hands on when it is released: every
// chunk due by the firing's scheduled time, so the sound handed to the
// outputs always matches the clock's time, however many firings were lost
// while a tick ran long. Beyond `maxMixed` chunks the oldest go out as
// silence (their sound is dropped from the sources), so a machine that
// stalled for seconds does not mix a flood of stale sound.
class AudioCatchUp
{
public:
    // One second: more than any tick overrun a working machine shows, and
    // well inside what the sources' rings hold.
    static constexpr unsigned long long kMaxMixed = 50;

    struct Plan
    {
        unsigned long long silent = 0; // first: out as silence
        unsigned long long mixed = 0;  // then: mixed from the sources
    };

    AudioCatchUp(int periodMs, unsigned long long maxMixed = kMaxMixed);

    // For a release whose firing was scheduled at `time` ms: the chunks
    // still owed, and counts them as done. The first chunk is due at 0.
    Plan release(unsigned long long time);
    // The scheduled time of the next chunk owed.
    unsigned long long nextChunkTime() const { return done * period; }

    unsigned long long chunksDone() const { return done; }
    // Chunks owed on some release beyond the first one it ran for.
    unsigned long long caughtUp() const { return extra; }
    // Chunks handed on as silence because too many were owed.
    unsigned long long silenced() const { return silent; }

private:
    const unsigned long long period;
    const unsigned long long maxMixed;
    unsigned long long done = 0;
    unsigned long long extra = 0;
    unsigned long long silent = 0;
};
