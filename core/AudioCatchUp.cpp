/*
 * Turns a firing's scheduled time into the number of chunks owed and splits off the excess as
 * silence.
 */
#include "core/AudioCatchUp.h"

AudioCatchUp::AudioCatchUp(int periodMs, unsigned long long maxMixed)
    : period(periodMs > 0 ? static_cast<unsigned long long>(periodMs) : 1), maxMixed(maxMixed > 0 ? maxMixed : 1)
{
}

AudioCatchUp::Plan AudioCatchUp::release(unsigned long long time)
{
    Plan plan;
    // With a 20 ms period, time 60 makes 4 chunks due, those for 0, 20, 40 and 60.
    const unsigned long long due = time / period + 1;
    if (due <= done)
        return plan;
    const unsigned long long owed = due - done;
    plan.mixed = owed < maxMixed ? owed : maxMixed;
    plan.silent = owed - plan.mixed;
    extra += owed - 1;
    silent += plan.silent;
    done = due;
    return plan;
}
