#include "sources/AudioStaging.h"

#include <algorithm>
#include <cstring>

AudioStaging::AudioStaging(Sink s) : sink(std::move(s)), storage(new char[kCapacity]) {}

void AudioStaging::append(const char* data, int bytes)
{
    while (bytes > 0) {
        const int n = std::min(bytes, kCapacity - size);
        memcpy(storage.get() + size, data, size_t(n));
        size += n;
        data += n;
        bytes -= n;
        if (size >= kFlushBytes) {
            sink(storage.get(), size);
            size = 0;
        }
    }
}
