#pragma once

// The tick operations a clock's worker calls (the engine).
class ClockTarget
{
public:
    virtual void master_video_tick(unsigned long long time, unsigned long long extra) = 0;
    virtual void master_audio_tick(char* buffer, unsigned long long time, unsigned long long extra, int bytes) = 0;
    // A chunk owed after a long stall, beyond what the audio worker makes up
    // from the sources: each source's sound of that time is dropped, and
    // `buffer` (zeroed) goes to the outputs, so their sound stays on the clock.
    virtual void master_audio_lost(char* buffer, unsigned long long time, int bytes) = 0;
    virtual void master_screen_capture_tick(unsigned long long time) = 0;
    virtual void master_call_audio_tick(unsigned long long time) = 0;
    // The worker of clock `kind` is ending (on that worker, after its last
    // tick): what only that thread may free is freed here.
    virtual void master_clock_ends(int kind) { (void)kind; }

protected:
    ~ClockTarget() = default;
};
