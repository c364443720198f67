#pragma once
#include "core/ICallAudioMixer.h"
#include "sources/AudioRingBuffer.h"

#include <atomic>
#include <cstdint>

class CallSinkList;

// The guests' mix-minus: each call room hears the programme without the
// guests plus the guests of the other two rooms, never its own guest. The
// audio tick writes the programme (common mix) and each guest's sound every
// 20 ms; the call-audio tick builds and sends one 10 ms block per room.
class CallAudioMixer : public ICallAudioMixer
{
public:
    static constexpr int kRooms = 3;
    static constexpr int kChunkFrames = 441;        // 10 ms
    static constexpr int kRingFrames = 500 * 441;   // 5 s

    // `sinks` receives the rooms' blocks; null means the process-wide list
    // of call sources.
    explicit CallAudioMixer(CallSinkList* sinks = nullptr);
    CallAudioMixer(const CallAudioMixer&) = delete;
    CallAudioMixer& operator=(const CallAudioMixer&) = delete;

    // Audio worker side.
    void writeCommonMix(unsigned int* frames, int count) override;
    void writeCallInput(int room, unsigned int* frames, int count, double volume) override;
    // Call-audio worker side: nothing is sent until a common block is there.
    void mixAndSend() override;

private:
    using Ring = AudioRingBuffer<unsigned int>;

    CallSinkList* sinks;
    Ring commonRing{kChunkFrames, kRingFrames};
    Ring roomRings[kRooms] = {Ring(kChunkFrames, kRingFrames), Ring(kChunkFrames, kRingFrames),
                              Ring(kChunkFrames, kRingFrames)};
    std::atomic<double> roomVolumes[kRooms] = {{0.0}, {0.0}, {0.0}};
    // Stands in for a room whose guest sent too little in time.
    int16_t silentBlock[5000] = {};
    int16_t outBlocks[kRooms][kChunkFrames * 2] = {};
};
