// Makes FFmpeg's reference counts visible to ThreadSanitizer. A packet or
// frame buffer is shared between threads (an encoder and the movie writer,
// a decoder's own threads) and freed by whichever drops the last reference;
// the count is an atomic inside libavutil, which is not built with
// ThreadSanitizer, so the reads of the other holders before their drop seem
// to race with the free. Each drop is marked as a release and an acquire on
// the shared buffer, as the atomic does.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

extern "C" {
#include <libavutil/buffer.h>
}

extern "C" void av_buffer_unref(AVBufferRef** ref)
{
    static const auto real = reinterpret_cast<void (*)(AVBufferRef**)>(dlsym(RTLD_NEXT, "av_buffer_unref"));
    if (ref && *ref && (*ref)->buffer) {
        __tsan_release((*ref)->buffer);
        __tsan_acquire((*ref)->buffer);
    }
    real(ref);
}
