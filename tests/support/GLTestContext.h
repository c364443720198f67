#pragma once
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOffscreenSurface>
#include <QString>
#include <gtest/gtest.h>
#include <memory>

// An OpenGL context current on an offscreen surface (needs the X display the
// test harness starts; Mesa llvmpipe under Xvfb), in the application's share
// group, plus helpers that render into small framebuffers and read them back.
class GLTestContext
{
public:
    GLTestContext();
    ~GLTestContext();

    bool isValid() const { return valid; }
    QString reason() const { return why; }
    QOpenGLContext* context() { return ctx.get(); }
    QOpenGLFunctions* gl() { return ctx->functions(); }

    // A framebuffer with a rectangle colour texture, like the compositor's.
    static std::unique_ptr<QOpenGLFramebufferObject> makeTarget(int width, int height);
    // Binds `target` with the compositor's viewport (-W, -H, 2W, 2H), clears
    // it to `clear` and turns blending off.
    void bindTarget(QOpenGLFramebufferObject* target, QColor clear = QColor(0, 0, 0, 0));
    // The bound framebuffer's pixels as RGBA8888; image row y is GL row y
    // (row 0 is the bottom of the GL picture).
    QImage readPixels(int width, int height);
    QImage readTarget(QOpenGLFramebufferObject* target);

private:
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> ctx;
    bool valid = false;
    QString why;
};

// Base of the GL test fixtures: skips (saying why) without an X display,
// fails when a context cannot be made.
class GLTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Compares a read-back pixel with an expected RGBA colour, each channel
    // within `tolerance` (0..255). On a mismatch the picture is saved next to
    // the test log and its path is named in the message.
    ::testing::AssertionResult pixelNear(const QImage& image, int x, int y, QColor expected,
                                         int tolerance = 1);

    std::unique_ptr<GLTestContext> gl;
};
