// Output pictures made from a finished programme, both ways of turning the
// rows over: each output size is upright (top row first) and the outputs of
// one size share one picture.
#include "core/FilterCopy.h"
#include "core/MixOutputs.h"
#include "core/OutputBuffer.h"
#include "tests/support/GLTestContext.h"

#include <memory>

namespace {

class MixOutputsTest : public GLTest, public ::testing::WithParamInterface<bool>
{
};

QImage picture(PixelBuffer* b)
{
    return QImage(b->baseAddress(), b->width(), b->height(), b->bytesPerRow(), QImage::Format_ARGB32).copy();
}

} // namespace

TEST_P(MixOutputsTest, UprightPicturesSharedBySize)
{
    const bool drawingPass = GetParam();
    const int W = 160, H = 90;
    // A programme whose top half is red and bottom half blue: GL keeps the
    // top half in the upper rows.
    std::unique_ptr<OutputBuffer> programme(createIOSurfaceAndFBO(W, H));
    ASSERT_TRUE(programme->isValid());
    QOpenGLFunctions* f = gl->gl();
    f->glBindFramebuffer(GL_FRAMEBUFFER, programme->framebuffer());
    f->glEnable(GL_SCISSOR_TEST);
    f->glScissor(0, H / 2, W, H - H / 2);
    f->glClearColor(1, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glScissor(0, 0, W, H / 2);
    f->glClearColor(0, 0, 1, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glDisable(GL_SCISSOR_TEST);

    FilterCopy copier;
    MixOutputs outputs;
    if (drawingPass)
        outputs.preferDrawingPass();
    struct Out { MixOutputs::Kind kind; QSize size; };
    const Out wanted[] = {{MixOutputs::NDI, {W, H}}, {MixOutputs::Call, {96, 54}}, {MixOutputs::Rec, {W, H}},
                          {MixOutputs::Air, {320, 180}}};
    PixelBuffer* got[4] = {};
    for (int i = 0; i < 4; ++i) {
        got[i] = outputs.render(wanted[i].kind, wanted[i].size.width(), wanted[i].size.height(),
                                programme.get(), &copier, 1);
        ASSERT_NE(got[i], nullptr);
        const QImage p = picture(got[i]);
        ASSERT_EQ(p.size(), wanted[i].size);
        EXPECT_EQ(p.pixelColor(p.width() / 2, p.height() / 4), QColor(255, 0, 0)) << i;
        EXPECT_EQ(p.pixelColor(p.width() / 2, p.height() * 3 / 4), QColor(0, 0, 255)) << i;
    }
    EXPECT_EQ(got[0], got[2]); // NDI and recorder: one size, one picture
    outputs.releaseAll();
}

// An output asked at a new size while it is on (a recording started again at
// another size) gets pictures of that size; the outputs it shared with keep
// theirs. A size of no pixels gets no picture.
TEST_P(MixOutputsTest, AnOutputAskedAtAnotherSizeIsMadeAnew)
{
    const int W = 160, H = 90;
    std::unique_ptr<OutputBuffer> programme(createIOSurfaceAndFBO(W, H));
    ASSERT_TRUE(programme->isValid());
    FilterCopy copier;
    MixOutputs outputs;
    if (GetParam())
        outputs.preferDrawingPass();

    auto size = [](PixelBuffer* b) { return b ? QSize(b->width(), b->height()) : QSize(); };
    PixelBuffer* ndi = outputs.render(MixOutputs::NDI, W, H, programme.get(), &copier, 1);
    PixelBuffer* rec = outputs.render(MixOutputs::Rec, W, H, programme.get(), &copier, 1);
    EXPECT_EQ(rec, ndi);
    const QSize sizes[] = {{128, 72}, {64, 36}, {W, H}};
    unsigned frame = 2;
    for (QSize s : sizes) {
        rec = outputs.render(MixOutputs::Rec, s.width(), s.height(), programme.get(), &copier, frame);
        ndi = outputs.render(MixOutputs::NDI, W, H, programme.get(), &copier, frame);
        ++frame;
        EXPECT_EQ(size(rec), s);
        EXPECT_EQ(outputs.size(MixOutputs::Rec), s);
        EXPECT_EQ(size(ndi), QSize(W, H));
    }
    EXPECT_EQ(rec, ndi) << "back at the NDI size, the two share again";

    for (QSize none : {QSize(0, 0), QSize(-2, 90), QSize(160, 0)})
        EXPECT_EQ(outputs.render(MixOutputs::Air, none.width(), none.height(), programme.get(), &copier, frame),
                  nullptr);
    EXPECT_FALSE(outputs.isCreated(MixOutputs::Air));
    outputs.releaseAll();
}

INSTANTIATE_TEST_SUITE_P(RowsTurned, MixOutputsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "ByDrawingPass" : "ByReadBack");
                         });
