#include "core/OutputBuffer.h"

#include <QDebug>


OutputBuffer::OutputBuffer(int width, int height) : w(width), h(height)
{
    initializeOpenGLFunctions();
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);

    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_RECTANGLE, tex);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Unsized GL_RGBA with BGRA data is stored as BGRA on Mesa, so the BGRA
    // read-back is a plain copy.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);

    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, tex, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    complete = status == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    qDebug() << "TEX-SURFACE :" << (complete ? "true" : "false") << status;
}

OutputBuffer::~OutputBuffer()
{
    if (fbo)
        glDeleteFramebuffers(1, &fbo);
    if (tex)
        glDeleteTextures(1, &tex);
}

PixelBuffer* OutputBuffer::takeFreeBuffer()
{
    // A buffer is free when only the pool holds it and nobody reads it. The
    // last one handed out is taken only when nothing else is free.
    PixelBuffer* fallback = nullptr;
    for (const PixelBufferRef& b : pool) {
        if (b->refCount() != 1 || b->isLocked())
            continue;
        if (b.get() != last)
            return b.get();
        fallback = b.get();
    }
    if (fallback && pool.size() >= size_t(kPoolLimit))
        return fallback;

    if (pool.size() >= size_t(kPoolLimit)) {
        // All taken: buffers that consumers retained live on with them, and
        // the pool lets go of those; one read without a reference stays.
        std::vector<PixelBufferRef> kept;
        for (PixelBufferRef& b : pool)
            if (b->refCount() == 1)
                kept.push_back(b);
        pool.swap(kept);
    }
    PixelBuffer* fresh = PixelBuffer::create(w, h);
    if (!fresh) {
        qDebug() << "CREATE PXBUFFER failed:" << w << h;
        return fallback;
    }
    pool.push_back(PixelBufferRef::adopt(fresh));
    return fresh;
}

PixelBuffer* OutputBuffer::readBack(unsigned frame)
{
    if (last && frame == lastFrame)
        return last;
    PixelBuffer* target = takeFreeBuffer();
    if (!target)
        return nullptr;

    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    target->lock();
    // A read into client memory returns once the frame is finished, so the
    // consumer never sees a partly drawn picture.
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, target->baseAddress());
    target->unlock();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));

    last = target;
    lastFrame = frame;
    return target;
}

OutputBuffer* createIOSurfaceAndFBO(int width, int height)
{
    return new OutputBuffer(width, height);
}
