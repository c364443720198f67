/*
 * Collects sound bytes in a fixed block and calls the sink, on the appending thread, once
 * kFlushBytes or more wait.
 */
#include "sources/AudioStaging.h"
#include "sources/AVSource.h"

#include <algorithm>
#include <cstring>

AudioStaging::AudioStaging(Sink s) : sink(std::move(s)), storage(new char[kCapacity]) {}

AudioStaging::Sink AudioStaging::intoSource(AVSource* source)
{
    return [source](char* data, int bytes) {
        if (source)
            source->setAudioBuffer(data, bytes);
    };
}

void AudioStaging::append(const char* data, int bytes)
{
    while (bytes > 0) {
        const int n = std::min(bytes, kCapacity - size);
        memcpy(storage.get() + size, data, size_t(n));
        size += n;
        data += n;
        bytes -= n;
        // Below the threshold the bytes stay for the next call: 2000 waiting plus 100 go out as
        // one 2100.
        if (size >= kFlushBytes) {
            sink(storage.get(), size);
            size = 0;
        }
    }
}
