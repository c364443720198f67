#pragma once
#include "platform/PixelBuffer.h"

#include <QOpenGLFunctions>
#include <vector>

// An output picture: a framebuffer with a BGRA-stored rectangle texture that
// the compositor renders into, read back into reference-counted PixelBuffers.
// Rows are read in framebuffer order (GL row 0 first); the compositor draws
// with the vertical flip so that the buffers hold the picture top row first.
// All calls run with the creating context (or one of its share group) current.
class OutputBuffer : protected QOpenGLFunctions
{
public:
    OutputBuffer(int width, int height);
    ~OutputBuffer();

    bool isValid() const { return complete; }
    int width() const { return w; }
    int height() const { return h; }
    GLuint texture() const { return tex; }
    GLuint framebuffer() const { return fbo; }

    // Reads the finished picture of `frame` into a buffer no consumer holds.
    // Asked again for the same frame it returns that buffer without reading:
    // every output of this size shares one read-back. The buffer stays valid
    // until the next frame's read-back; a consumer that keeps it longer
    // retains it, and a retained buffer is never written over.
    PixelBuffer* readBack(unsigned frame);

    // Buffers the pool keeps, held or free: a consumer's queue (three
    // pictures), the one each encoder works on, the last one handed out and
    // one to read into, so a steady stream of pictures reuses its buffers.
    // Held ones beyond this are left to their holders.
    static constexpr int kPoolLimit = 6;

    // The buffer of the last read-back (null before the first).
    PixelBuffer* current() const { return last; }
    int poolSize() const { return int(pool.size()); }

    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

private:
    PixelBuffer* takeFreeBuffer();

    int w;
    int h;
    GLuint tex = 0;
    GLuint fbo = 0;
    bool complete = false;
    std::vector<PixelBufferRef> pool;
    PixelBuffer* last = nullptr;
    unsigned lastFrame = 0;
};

// Makes the objects of one output at width x height; failures are logged and
// the caller receives the object as it is (isValid() false).
OutputBuffer* createIOSurfaceAndFBO(int width, int height);
