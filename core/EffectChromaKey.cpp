/*
 * Keys one source's picture per frame. apply sizes the framebuffers, takes over a waiting
 * background, renders inputTexture through the shared filter by way of chroma and publishes the
 * result as outputTexture. inputTexture must be set before apply, and the GL context must be
 * current for each step.
 */
#include "core/EffectChromaKey.h"
#include "core/ChromaParams.h"
#include "core/FilterChromaKey.h"
#include "core/TextureFromImage.h"

#include <QDebug>
#include <QOpenGLFramebufferObject>
#include <QOpenGLTexture>

EffectChromaKey::EffectChromaKey(FilterChromaKey* f) : filter(f)
{
    initializeOpenGLFunctions(); // made on the video worker with the context current
}

EffectChromaKey::~EffectChromaKey() = default;

void EffectChromaKey::allocFramebuffers(int w, int h)
{
    width = w;
    height = h;
    qDebug() << "EFFECT CHROMA S10:" << width << height;
    for (auto& fb : framebuffers)
        fb.reset(new QOpenGLFramebufferObject(width, height, GL_TEXTURE_RECTANGLE));
}

void EffectChromaKey::apply(unsigned frame, ChromaParams* params, int w, int h, bool vflip)
{
    if (!ready) {
        ready = true;
        allocFramebuffers(w, h);
    } else if (w != width || h != height) {
        // A source that changed size gets framebuffers of its new size.
        allocFramebuffers(w, h);
    }

    if (QImage* pending = params->takePendingBackground()) {
        background.reset(createTextureFromImage(*pending, !vflip));
        params->bkgTexture = background ? background->textureId() : 0;
        params->bkgWidth = pending->width();
        params->bkgHeight = pending->height();
        delete pending;
    }

    QOpenGLFramebufferObject* target = framebuffers[frame % 2].get();
    chroma(inputTexture, params, target);
    outputTexture = target->texture();

    if (params->snapshotRequest == 1) {
        delete params->snapshot;
        // The other framebuffer holds the previous frame's result as long as frame numbers go up
        // by one.
        params->snapshot = new QImage(framebuffers[(frame + 1) % 2]->toImage());
        params->snapshotRequest = 0;
    } else if (params->snapshotRequest == 2) {
        // A request of 2 waits one call: it drops to 1 here, and the next call copies the frame
        // drawn in this one.
        params->snapshotRequest = 1;
    }
}

void EffectChromaKey::chroma(unsigned texture, ChromaParams* params, QOpenGLFramebufferObject* target)
{
    target->bind();
    // Clip coordinates 0 to 1 cover the whole framebuffer: x = 0 lands on pixel 0 and x = 1 on
    // pixel width, so a unit square passed through unchanged fills it.
    glViewport(-width, -height, 2 * width, 2 * height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    filter->activate();
    filter->vertices = FilterChromaKey::unitSquare;
    filter->width = width;
    filter->height = height;
    filter->texture = texture;
    filter->params = params;
    filter->draw(0);
    filter->deactivate();
    target->release();
}
