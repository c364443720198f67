/*
 * Serves each output kind its picture through a slot that points to a shared target. A render call
 * first settles the slot, dropping it on a size change and then joining a target of equal size or
 * making one. It then draws the programme into the target if that frame is not there yet, and
 * reads it back. Both the drawing and the read-back are keyed by the frame number, so callers must
 * pass a new number for each new picture.
 */
#include "core/MixOutputs.h"
#include "core/FilterCopy.h"
#include "core/OutputBuffer.h"

#include <QDebug>
#include <QOpenGLContext>

#ifndef GL_PACK_INVERT_MESA
#define GL_PACK_INVERT_MESA 0x8758
#endif

// One output picture: the programme itself, or a buffer of its own size
// that the programme is drawn into once per frame.
struct MixOutputs::Target
{
    // Either points into `own` or borrows the programme's buffer, which must then outlive this
    // target.
    OutputBuffer* buffer = nullptr;
    std::unique_ptr<OutputBuffer> own;
    bool drawn = false;
    unsigned drawnFrame = 0;
};

// Indexed by Kind, so the order must follow the enum.
static const char* const kindWords[MixOutputs::KindCount] = {"NDI", "CALL", "REC", "AIR"};

MixOutputs::MixOutputs() = default;

MixOutputs::~MixOutputs() = default;

QSize MixOutputs::size(Kind kind) const
{
    const Target* t = outputs[kind].get();
    return t ? QSize(t->buffer->width(), t->buffer->height()) : QSize();
}

std::shared_ptr<MixOutputs::Target> MixOutputs::targetFor(int width, int height, OutputBuffer* programme)
{
    for (const auto& t : outputs)
        if (t && t->buffer->width() == width && t->buffer->height() == height)
            return t;
    auto made = std::make_shared<Target>();
    if (invertedReadBack && programme->width() == width && programme->height() == height) {
        made->buffer = programme;
    } else {
        made->own.reset(createIOSurfaceAndFBO(width, height));
        made->buffer = made->own.get();
    }
    return made;
}

PixelBuffer* MixOutputs::render(Kind kind, int width, int height, OutputBuffer* programme, FilterCopy* copier,
                                unsigned frame)
{
    // Set up on the first call because it needs a current context, which the constructor does not
    // require.
    if (!glReady) {
        initializeOpenGLFunctions();
        invertedReadBack = !drawingPassPreferred
                           && QOpenGLContext::currentContext()->hasExtension("GL_MESA_pack_invert");
        qDebug() << "OUTPUT ROWS TURNED BY" << (invertedReadBack ? "THE READ-BACK" : "A DRAWING PASS");
        glReady = true;
    }
    if (width <= 0 || height <= 0)
        return nullptr;
    // Drops only this kind's share: if REC and AIR share 1280x720 and REC asks for 1920x1080, AIR
    // keeps its target.
    if (outputs[kind] && size(kind) != QSize(width, height))
        release(kind);
    if (!outputs[kind]) {
        qDebug() << QStringLiteral("creare %1 objects").arg(kindWords[kind]);
        outputs[kind] = targetFor(width, height, programme);
    }
    Target& target = *outputs[kind];
    OutputBuffer* out = target.buffer;
    if (!out->isValid())
        return nullptr; // logged when made; no picture is better than a blank one
    // `drawn` is needed because drawnFrame starts at 0, so frame 0 would otherwise pass as already
    // drawn.
    if (target.own && (!target.drawn || target.drawnFrame != frame)) {
        const int w = out->width(), h = out->height();
        glBindFramebuffer(GL_FRAMEBUFFER, out->framebuffer());
        // Coordinates 0 to 1 cover the whole picture: with w = 1920, x = 0 lands on pixel 0 and x
        // = 1 on 1920.
        glViewport(-w, -h, 2 * w, 2 * h);
        glClearColor(0.5f, 0.5f, 0.5f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        copier->copy(programme->texture(), QSize(programme->width(), programme->height()), QSize(w, h),
                     !invertedReadBack);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        target.drawn = true;
        target.drawnFrame = frame;
    }
    if (!invertedReadBack)
        return out->readBack(frame);
    // The encoders take the top row first; GL keeps it last.
    glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    PixelBuffer* picture = out->readBack(frame);
    // Pack state belongs to the context, so leaving it set would flip later reads.
    glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    return picture;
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
