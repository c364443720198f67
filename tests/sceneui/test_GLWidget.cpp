// Preview widgets: the texture ids they keep, the process-wide list, and the
// picture of a texture made in the application's share group, shown from the
// second repaint step on.
#include "sceneui/GLWidget.h"
#include "sceneui/MainSceneWidget.h"
#include "sceneui/PreviewRepaint.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/TestEnv.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLTexture>
#include <QTest>
#include <gtest/gtest.h>

namespace {
QList<GLWidget*> registered()
{
    QList<GLWidget*>* all = nullptr;
    GLWidget::getAllWidgets(&all);
    return all ? *all : QList<GLWidget*>();
}
}

TEST(GLWidget, NegativeIdsMarkAFlippedTexture)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): preview widgets need one";
    GLWidget w;
    EXPECT_EQ(w.firstTexture(), 0);
    EXPECT_EQ(w.verticalFactor(), 1);
    w.setTextures(-5, -6);
    EXPECT_EQ(w.firstTexture(), 5);
    EXPECT_EQ(w.secondTexture(), 6);
    EXPECT_EQ(w.verticalFactor(), -1);
    w.setTextures(5, 6);
    EXPECT_EQ(w.firstTexture(), 5);
    EXPECT_EQ(w.secondTexture(), 6);
    EXPECT_EQ(w.verticalFactor(), 1);
}

TEST(GLWidget, RegisteredWidgetsAreListedFromConstructionToDestruction)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): preview widgets need one";
    const int before = registered().size();
    auto* a = new GLWidget(nullptr, false);
    auto* callPreview = new GLWidget(nullptr, true);
    auto* b = new GLWidget(nullptr, false);
    QList<GLWidget*> now = registered();
    ASSERT_EQ(now.size(), before + 2);
    EXPECT_EQ(now[before], a);
    EXPECT_EQ(now[before + 1], b);
    delete a;
    now = registered();
    EXPECT_EQ(now.size(), before + 1);
    EXPECT_FALSE(now.contains(a));
    delete b;
    delete callPreview;
    EXPECT_EQ(registered().size(), before);
}

TEST(GLWidget, TheProgrammePreviewKeepsTheWorkSizeAspectAtTheTopLeft)
{
    struct Case
    {
        QSize work, area;
        QRect expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {1000, 800}, QRect(0, 0, 1000, 562)},
        {{1920, 1080}, {1000, 500}, QRect(0, 0, 888, 500)},
        {{1920, 1080}, {320, 180}, QRect(0, 0, 320, 180)},
        {{1080, 1080}, {400, 300}, QRect(0, 0, 300, 300)},
        {{1080, 1080}, {300, 400}, QRect(0, 0, 300, 300)},
        {{0, 0}, {1000, 800}, QRect(0, 0, 1000, 562)}, // no engine: the full size
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainSceneWidget::previewRect(c.work, c.area), c.expected)
            << c.work.width() << "x" << c.work.height() << " in " << c.area.width() << "x" << c.area.height();
}

class GLWidgetPicture : public GLTest
{
};

TEST_F(GLWidgetPicture, ATextureOfTheShareGroupShowsFromTheSecondRepaintOn)
{
    // A work-size texture (no engine: 1920x1080) made in another context of
    // the share group, as the compositor makes its output.
    auto target = GLTestContext::makeTarget(1920, 1080);
    gl->bindTarget(target.get(), QColor(230, 40, 20, 255));
    target->release();
    gl->gl()->glFinish();
    const qint32 texture = qint32(target->texture());
    ASSERT_NE(texture, 0);

    GLWidget shown;
    GLWidget empty;
    shown.resize(160, 90);
    empty.resize(160, 90);
    shown.show();
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    shown.setTextures(texture, texture);

    PreviewRepaint repaint;
    repaint.onAfterDraw(1);
    EXPECT_TRUE(repaint.isPrepared());
    EXPECT_FALSE(shown.showsTexture()); // the first mix is not shown
    QImage picture = shown.grabFramebuffer();
    EXPECT_EQ(QColor(picture.pixel(80, 45)), QColor(0, 0, 0));

    repaint.onAfterDraw(2);
    EXPECT_TRUE(shown.showsTexture());
    EXPECT_FALSE(empty.showsTexture()); // no texture yet: left alone
    picture = shown.grabFramebuffer();
    for (QPoint p : {QPoint(80, 45), QPoint(1, 1), QPoint(158, 88)}) {
        const QColor c = picture.pixelColor(p);
        EXPECT_NEAR(c.red(), 230, 2) << p.x() << "," << p.y();
        EXPECT_NEAR(c.green(), 40, 2);
        EXPECT_NEAR(c.blue(), 20, 2);
    }

    // Moved into another window, the preview gets a new context and still draws.
    QWidget host;
    host.resize(200, 120);
    shown.setParent(&host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    picture = shown.grabFramebuffer();
    EXPECT_NEAR(picture.pixelColor(80, 45).red(), 230, 2);
    shown.setParent(nullptr);
}

TEST_F(GLWidgetPicture, ASourcesOwnTextureFillsThePreviewUprightAtItsOwnSize)
{
    // A source's picture as the engine uploads a pushed frame: a rectangle
    // texture of the picture's size, top row first: red above, blue below.
    QImage frame(64, 36, QImage::Format_ARGB32);
    frame.fill(QColor(0, 0, 255));
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 64; ++x)
            frame.setPixelColor(x, y, QColor(255, 0, 0));
    QOpenGLTexture texture(QOpenGLTexture::TargetRectangle);
    texture.setSize(64, 36);
    texture.setFormat(QOpenGLTexture::RGBA8_UNorm);
    texture.allocateStorage();
    texture.setData(QOpenGLTexture::BGRA, QOpenGLTexture::UInt8, frame.constBits());
    gl->gl()->glFinish();

    {
        GLWidget preview(nullptr, true);
        preview.setSourcePicture(true);
        preview.resize(160, 90);
        preview.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
        preview.setTextures(qint32(texture.textureId()), qint32(texture.textureId()));
        preview.drawTexture(1);
        const QImage picture = preview.grabFramebuffer();
        for (QPoint p : {QPoint(1, 1), QPoint(80, 20), QPoint(158, 40)})
            EXPECT_EQ(QColor(picture.pixel(p)), QColor(255, 0, 0)) << p.x() << "," << p.y();
        for (QPoint p : {QPoint(1, 50), QPoint(80, 70), QPoint(158, 88)})
            EXPECT_EQ(QColor(picture.pixel(p)), QColor(0, 0, 255)) << p.x() << "," << p.y();
    }
    // The preview's context was current last; the texture goes with its own.
    gl->context()->makeCurrent(gl->context()->surface());
    texture.destroy();
}
