#pragma once
#include <QOpenGLFunctions>
#include <memory>

class FilterChromaKey;
class QOpenGLFramebufferObject;
class QOpenGLTexture;
struct ChromaParams;

// One source's chroma key: renders the source's picture through the shared
// FilterChromaKey into one of two framebuffers chosen by frame parity, so the
// previous frame's result stays intact for a snapshot. Video worker only.
class EffectChromaKey : protected QOpenGLFunctions
{
public:
    explicit EffectChromaKey(FilterChromaKey* filter); // needs a current context
    ~EffectChromaKey();

    void apply(unsigned frame, ChromaParams* params, int width, int height, bool vflip);
    void chroma(unsigned texture, ChromaParams* params, QOpenGLFramebufferObject* target);

    unsigned inputTexture = 0;
    unsigned outputTexture = 0;
    int width = 0;
    int height = 0;

private:
    void allocFramebuffers(int w, int h);

    std::unique_ptr<QOpenGLFramebufferObject> framebuffers[2];
    std::unique_ptr<QOpenGLTexture> background;
    FilterChromaKey* filter;
    bool ready = false;
};
