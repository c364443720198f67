#pragma once
#include <QOpenGLFunctions>
#include <QSize>
#include <memory>

class FilterCopy;
class OutputBuffer;
class PixelBuffer;

// The pictures the outputs receive each frame: the live stream, the
// recorder, the NDI sender and the call rooms, BGRA with the top row first.
// Each output's picture has the size asked for it (its objects are made anew
// when the size asked changes), and outputs of one size share one read-back:
// every output of that size gets the same bytes. An output at the programme's size reads the programme itself, with
// the rows turned over by the read-back (GL_MESA_pack_invert), so it costs no
// drawing pass; other sizes get one scaling pass each. Without the extension
// every size gets a pass that mirrors the rows. Video worker only, mixing
// context current.
class MixOutputs : protected QOpenGLFunctions
{
public:
    enum Kind { NDI, Call, Rec, Air, KindCount };

    MixOutputs();
    ~MixOutputs();

    // This frame's picture of `kind` at width x height, made from the
    // finished `programme`; null for a size of no pixels or when the output's
    // objects could not be made.
    PixelBuffer* render(Kind kind, int width, int height, OutputBuffer* programme, FilterCopy* copier,
                        unsigned frame);
    // Lets the output's objects go (a later frame makes them anew).
    void release(Kind kind);
    void releaseAll();

    bool isCreated(Kind kind) const { return bool(outputs[kind]); }
    // Mirrors the rows with a drawing pass even where the read-back could
    // turn them (GL without the extension takes that way); before the first frame.
    void preferDrawingPass() { drawingPassPreferred = true; }
    QSize size(Kind kind) const;

private:
    struct Target;
    std::shared_ptr<Target> targetFor(int width, int height, OutputBuffer* programme);

    std::shared_ptr<Target> outputs[KindCount];
    bool glReady = false;
    bool invertedReadBack = false;
    bool drawingPassPreferred = false;
};
