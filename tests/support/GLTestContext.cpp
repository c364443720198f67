/*
 * Gives each GL test its own context, small framebuffers to draw into, and a check of the pixels
 * read back. SetUp() makes the context and TearDown() drops it; in between a test binds a target,
 * draws, reads it and passes the image to pixelNear(). Images keep GL's bottom-up rows throughout,
 * and only the picture saved for a failed check is flipped.
 */
#include "tests/support/GLTestContext.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QOpenGLFunctions>

GLTestContext::GLTestContext()
{
    surface.reset(new QOffscreenSurface);
    surface->create();
    ctx.reset(new QOpenGLContext);
    // Sharing takes effect in create(), so the share context has to be set before it.
    if (QOpenGLContext* shared = QOpenGLContext::globalShareContext())
        ctx->setShareContext(shared);
    if (!ctx->create()) {
        why = "cannot create an OpenGL context";
        return;
    }
    if (!ctx->makeCurrent(surface.get())) {
        why = "cannot make the OpenGL context current";
        return;
    }
    valid = true;
}

GLTestContext::~GLTestContext()
{
    // The context is released while its surface still exists; the members then go in reverse order
    // of declaration, context before surface.
    if (ctx)
        ctx->doneCurrent();
}

std::unique_ptr<QOpenGLFramebufferObject> GLTestContext::makeTarget(int width, int height)
{
    return std::make_unique<QOpenGLFramebufferObject>(width, height, GL_TEXTURE_RECTANGLE);
}

void GLTestContext::bindTarget(QOpenGLFramebufferObject* target, QColor clear)
{
    QOpenGLFunctions* f = gl();
    target->bind();
    // Only normalised coordinates 0..1 land on the target: with a width of 100, x = 0 maps to -100
    // + 100 = 0 and x = 1 to 100.
    f->glViewport(-target->width(), -target->height(), 2 * target->width(), 2 * target->height());
    f->glClearColor(clear.redF(), clear.greenF(), clear.blueF(), clear.alphaF());
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glDisable(GL_BLEND);
}

QImage GLTestContext::readPixels(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    QOpenGLFunctions* f = gl();
    // RGBA rows are a multiple of 4 bytes long, so this alignment adds no padding and matches the
    // rows of the QImage.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    return image;
}

QImage GLTestContext::readTarget(QOpenGLFramebufferObject* target)
{
    target->bind();
    QImage image = readPixels(target->width(), target->height());
    // Leaves the target unbound, so a test that goes on drawing into it has to bind it again.
    target->release();
    return image;
}

void GLTest::SetUp()
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): OpenGL needs one; scripts/test.sh starts Xvfb";
    gl.reset(new GLTestContext);
    ASSERT_TRUE(gl->isValid()) << gl->reason().toStdString();
}

void GLTest::TearDown()
{
    // Runs after a skipped SetUp() too, when the pointer is still null.
    gl.reset();
}

::testing::AssertionResult GLTest::pixelNear(const QImage& image, int x, int y, QColor expected,
                                             int tolerance)
{
    const QColor got = image.pixelColor(x, y);
    const int d[4] = {got.red() - expected.red(), got.green() - expected.green(),
                      got.blue() - expected.blue(), got.alpha() - expected.alpha()};
    bool ok = true;
    for (int v : d)
        ok = ok && std::abs(v) <= tolerance;
    if (ok)
        return ::testing::AssertionSuccess();

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString dir = QCoreApplication::applicationDirPath() + "/../test-pictures";
    QDir().mkpath(dir);
    QString file = QString("%1.%2.png").arg(info->test_suite_name(), info->name());
    // Names of parameterised tests contain slashes, which would otherwise be taken for
    // directories.
    file.replace('/', '_');
    const QString path = dir + "/" + file;
    image.mirrored(false, true).save(path);
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is rgba(" << got.red() << ", " << got.green() << ", "
           << got.blue() << ", " << got.alpha() << "), expected rgba(" << expected.red() << ", "
           << expected.green() << ", " << expected.blue() << ", " << expected.alpha()
           << ") within " << tolerance << "; picture saved as " << path.toStdString();
}
