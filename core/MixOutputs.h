#pragma once
#include <QOpenGLFunctions>
#include <QSize>
#include <memory>

class FilterCopy;
class OutputBuffer;
class PixelBuffer;

// The pictures the outputs receive each frame: the live stream, the
// recorder, the NDI sender and the call rooms. Each output keeps the size of
// the frame that made its objects. Outputs of one size share one target:
// the programme is drawn into it once per frame (mirrored, so the picture is
// top row first) and read back once, and every output of that size gets the
// same bytes. Video worker only, mixing context current.
class MixOutputs : protected QOpenGLFunctions
{
public:
    enum Kind { NDI, Call, Rec, Air, KindCount };

    MixOutputs();
    ~MixOutputs();

    // This frame's picture of `kind`, made from the programme texture; null
    // when the output's objects could not be made.
    PixelBuffer* render(Kind kind, int width, int height, GLuint programme, QSize programmeSize,
                        FilterCopy* copier, unsigned frame);
    // Lets the output's objects go (a later frame makes them anew).
    void release(Kind kind);
    void releaseAll();

    bool isCreated(Kind kind) const { return bool(outputs[kind]); }
    QSize size(Kind kind) const;

private:
    struct Target;
    std::shared_ptr<Target> targetFor(int width, int height);
    void draw(Target& target, GLuint programme, QSize programmeSize, FilterCopy* copier);

    std::shared_ptr<Target> outputs[KindCount];
    bool glReady = false;
};
