#include "calls/CallAudioMixer.h"
#include "calls/CallSinkList.h"
#include "calls/ICallAudioSink.h"
#include "sources/AudioFormat.h"

CallAudioMixer::CallAudioMixer(CallSinkList* sinkList)
    : sinks(sinkList ? sinkList : &CallSinkList::processList())
{
}

void CallAudioMixer::writeCommonMix(unsigned int* frames, int count)
{
    commonRing.write(frames, count);
}

void CallAudioMixer::writeCallInput(int room, unsigned int* frames, int count, double volume)
{
    if (room < 0 || room >= kRooms)
        return;
    roomRings[room].write(frames, count);
    roomVolumes[room] = volume;
}

void CallAudioMixer::mixAndSend()
{
    unsigned int* commonChunk = nullptr;
    if (!commonRing.readChunk(&commonChunk))
        return;
    const int16_t* guest[kRooms];
    for (int r = 0; r < kRooms; ++r) {
        unsigned int* chunk = nullptr;
        guest[r] = roomRings[r].readChunk(&chunk) ? reinterpret_cast<const int16_t*>(chunk) : silentBlock;
    }
    const double w0 = roomVolumes[0], w1 = roomVolumes[1], w2 = roomVolumes[2];
    const int16_t* common = reinterpret_cast<const int16_t*>(commonChunk);
    const int16_t* g0 = guest[0];
    const int16_t* g1 = guest[1];
    const int16_t* g2 = guest[2];
    for (int i = 0; i < kChunkFrames * 2; ++i) {
        const double c = common[i];
        outBlocks[0][i] = AudioFormat::clampSample((g1[i] * w1 + c) + g2[i] * w2);
        outBlocks[1][i] = AudioFormat::clampSample((g0[i] * w0 + c) + g2[i] * w2);
        outBlocks[2][i] = AudioFormat::clampSample((g0[i] * w0 + c) + g1[i] * w1);
    }
    commonRing.releaseChunk();
    for (Ring& ring : roomRings)
        ring.releaseChunk();

    const QList<ICallAudioSink*> list = sinks->copy();
    for (ICallAudioSink* sink : list) {
        if (sink->isCallShutdown())
            continue;
        const int room = sink->callRoomIndex();
        if (room < 0 || room >= kRooms)
            continue;
        sink->sendAudioBuffer(reinterpret_cast<char*>(outBlocks[room]), kChunkFrames * 4);
    }
}
