#include "core/MixOutputs.h"
#include "core/FilterCopy.h"
#include "core/OutputBuffer.h"

#include <QDebug>

struct MixOutputs::Target
{
    std::unique_ptr<OutputBuffer> buffer;
    bool drawn = false;
    unsigned drawnFrame = 0;
};

static const char* const kindWords[MixOutputs::KindCount] = {"NDI", "CALL", "REC", "AIR"};

MixOutputs::MixOutputs() = default;

MixOutputs::~MixOutputs() = default;

QSize MixOutputs::size(Kind kind) const
{
    const Target* t = outputs[kind].get();
    return t ? QSize(t->buffer->width(), t->buffer->height()) : QSize();
}

std::shared_ptr<MixOutputs::Target> MixOutputs::targetFor(int width, int height)
{
    for (const auto& t : outputs)
        if (t && t->buffer->width() == width && t->buffer->height() == height)
            return t;
    auto made = std::make_shared<Target>();
    made->buffer.reset(createIOSurfaceAndFBO(width, height));
    return made;
}

void MixOutputs::draw(Target& target, GLuint programme, QSize programmeSize, FilterCopy* copier)
{
    const int w = target.buffer->width(), h = target.buffer->height();
    glBindFramebuffer(GL_FRAMEBUFFER, target.buffer->framebuffer());
    glViewport(-w, -h, 2 * w, 2 * h);
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Row order of the pictures the encoders take: top row first.
    copier->copy(programme, programmeSize, QSize(w, h), true);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

PixelBuffer* MixOutputs::render(Kind kind, int width, int height, GLuint programme, QSize programmeSize,
                                FilterCopy* copier, unsigned frame)
{
    if (!glReady) {
        initializeOpenGLFunctions();
        glReady = true;
    }
    if (!outputs[kind]) {
        qDebug() << QStringLiteral("creare %1 objects").arg(kindWords[kind]);
        outputs[kind] = targetFor(width, height);
    }
    Target& target = *outputs[kind];
    if (!target.buffer->isValid())
        return nullptr; // logged when made; no picture is better than a blank one
    if (!target.drawn || target.drawnFrame != frame) {
        draw(target, programme, programmeSize, copier);
        target.drawn = true;
        target.drawnFrame = frame;
    }
    return target.buffer->readBack(frame);
}

void MixOutputs::release(Kind kind)
{
    if (!outputs[kind])
        return;
    qDebug() << QStringLiteral("clear %1 objects").arg(kindWords[kind]);
    outputs[kind].reset();
}

void MixOutputs::releaseAll()
{
    for (auto& t : outputs)
        t.reset();
}
