// Preview widgets: the texture ids they keep, the process-wide list, and the
// pictures the compositor reads back for them, shown from the second repaint
// step on, upright, and asked for only while the preview can be seen.
#include "core/MainScene.h"
#include "core/PreviewPictures.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "sceneui/GLWidget.h"
#include "sceneui/MainSceneWidget.h"
#include "sceneui/PreviewRepaint.h"
#include "tests/support/ComposingEngine.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Returns a copy of the process-wide list, so a result taken earlier does not change as widgets
// come and go. If no list is handed out, the result is empty.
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
    // The sign only carries the orientation: the stored ids are 5 and 6, and the vertical factor
    // turns to -1. Positive ids set later must bring the factor back to 1.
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
    // Counts are taken relative to this one, so widgets registered elsewhere in the process do not
    // matter.
    const int before = registered().size();
    auto* a = new GLWidget(nullptr, false);
    // A widget made with true as its second argument stays out of the list: three are built here,
    // and the size grows by two.
    auto* callPreview = new GLWidget(nullptr, true);
    auto* b = new GLWidget(nullptr, false);
    QList<GLWidget*> now = registered();
    // Asserted, not expected, because the next lines index into the list. New widgets stand at its
    // end in the order they were built.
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
    // The smaller fit wins and fractions are dropped: width 1000 gives height 562.5, so 562, while
    // an area only 500 high gives width 888.8, so 888. A work size of 0 x 0 is treated as 16:9.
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

namespace {
// Top half `top`, bottom half `bottom`: shows which way up a picture came.
QImage halves(QColor top, QColor bottom)
{
    // 64 x 36 has the same 16:9 shape as the 192 x 108 engine, so the picture fills it without
    // bars and the colours meet exactly halfway down.
    QImage p(64, 36, QImage::Format_ARGB32);
    p.fill(bottom);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 64; ++x)
            p.setPixelColor(x, y, top);
    return p;
}

void push(VideoSource* s, const QImage& picture)
{
    // Conversion guarantees four bytes per pixel whatever format came in, and calling bits() on
    // this local image leaves the caller's picture untouched.
    QImage p = picture.convertToFormat(QImage::Format_ARGB32);
    s->pushVideoData(30, true, reinterpret_cast<char*>(p.bits()), p.width(), p.height(), int(p.sizeInBytes()));
}

// Allows each channel to be off by 12 and ignores alpha. The two test colours are 210 apart in red
// and in blue, so the tolerance cannot mistake one half for the other.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12
           && std::abs(a.blue() - b.blue()) <= 12;
}

// A one-slot template whose slot is the whole picture.
QString fullSlotTemplate(const QString& root)
{
    // The caller passes a temporary folder, which is removed with everything written here. The
    // saves are checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    QDir(root).mkpath("Full");
    QImage frame(32, 18, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    EXPECT_TRUE(frame.save(root + "/Full/scene.png"));
    QImage slot(32, 18, QImage::Format_ARGB32);
    slot.fill(Qt::black);
    EXPECT_TRUE(slot.save(root + "/Full/slot_1.png"));
    return root + "/Full/scene.png";
}

// Looks the view up by address alone, whatever size or texture it asks for.
bool wanted(const void* view)
{
    for (const auto& w : PreviewPictures::instance().wanted())
        if (w.first == view)
            return true;
    return false;
}
}

// The previews with the real compositor composing on its clock: what they
// paint is what the compositor read back for them.
class GLWidgetPicture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): the compositor needs one";
        engine.reset(new ComposingEngine(QSize(192, 108)));
        scene = engine->scene->addScene(fullSlotTemplate(dir.path()));
        ASSERT_EQ(scene->sceneSlots.size(), 1);
        scene->sceneSlots[0]->insertSource("IMAGE", "guest", QVariant());
        source = engine->source("guest");
        ASSERT_NE(source, nullptr);
        // The source gets its picture before the scene becomes active and before the tests start
        // composing.
        push(source, halves(QColor(230, 40, 20), QColor(20, 40, 230)));
        engine->scene->setActiveScene(scene);
    }
    // Runs after a skipped SetUp too, where resetting the empty pointer does nothing. The tests'
    // widgets are locals of the test body and are gone by now.
    void TearDown() override { engine.reset(); }

    // Declared before the engine, so the template files outlive the scene made from them.
    QTemporaryDir dir;
    std::unique_ptr<ComposingEngine> engine;
    Scene* scene = nullptr;
    SceneTestSource* source = nullptr;
};

TEST_F(GLWidgetPicture, TheProgrammeShowsUprightFromTheSecondRepaintOnAndOnlyWhileSeen)
{
    MainSceneWidget widget(engine->scene);
    widget.resize(192, 108);
    GLWidget* shown = widget.preview();
    // The queued connection runs onAfterDraw from this thread's event loop, so the repaint steps
    // advance only while the waits below turn that loop.
    PreviewRepaint repaint;
    QObject::connect(engine->scene, &MainScene::afterDraw, &repaint, &PreviewRepaint::onAfterDraw,
                     Qt::QueuedConnection);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    ASSERT_TRUE(engine->startComposing());
    ASSERT_TRUE(EventWait::spinUntil([&] { return repaint.isPrepared(); }, TestEnv::scaledMs(20000)));
    ASSERT_TRUE(EventWait::spinUntil([&] { return shown->shownFrame() != 0; }, TestEnv::scaledMs(20000)))
        << "no picture reached the preview";
    EXPECT_NE(shown->firstTexture(), 0);
    // The picture is asked for in device pixels, so that it stays sharp on a scaled display.
    EXPECT_EQ(shown->currentWant().size, shown->size() * shown->devicePixelRatioF());

    const QImage picture = shown->grab().toImage();
    const int w = picture.width(), h = picture.height();
    // The points are the middle of the half, one near a corner and one near the far edge just
    // short of the halfway line. A flipped picture would swap the colours, and one that is shifted
    // or too small would miss the outer points.
    for (QPoint p : {QPoint(w / 2, h / 4), QPoint(2, 2), QPoint(w - 3, h / 2 - 4)})
        EXPECT_TRUE(near(picture.pixelColor(p), QColor(230, 40, 20))) << "top at " << p.x() << "," << p.y();
    for (QPoint p : {QPoint(w / 2, 3 * h / 4), QPoint(2, h - 3), QPoint(w - 3, h / 2 + 4)})
        EXPECT_TRUE(near(picture.pixelColor(p), QColor(20, 40, 230))) << "bottom at " << p.x() << "," << p.y();

    // Hidden, it asks the compositor for nothing; shown again, it asks anew.
    widget.hide();
    // Called directly, so the hidden state is taken up at once instead of at some later frame.
    repaint.onAfterDraw(engine->scene->frame());
    EXPECT_EQ(shown->currentWant().texture, 0u);
    EXPECT_FALSE(wanted(shown));
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    ASSERT_TRUE(EventWait::spinUntil([&] { return wanted(shown); }, TestEnv::scaledMs(20000)));
}

TEST_F(GLWidgetPicture, ASourcesOwnTextureFillsThePreviewUpright)
{
    ASSERT_TRUE(engine->startComposing());
    // The preview needs a texture id from the source, which stays 0 until the compositor has made
    // the texture.
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine->scene->frame() > 2 && source->texture != 0; },
                                     TestEnv::scaledMs(20000)));
    GLWidget preview(nullptr, true);
    preview.setSourcePicture(true);
    preview.resize(160, 90);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    // Positive ids, so the texture is taken as not flipped.
    preview.setTextures(qint32(source->texture), qint32(source->texture));
    ASSERT_TRUE(EventWait::spinUntil(
        [&] {
            // This preview is not in the process-wide list, so the test asks for each repaint
            // itself until a picture arrives.
            preview.drawTexture(engine->scene->frame());
            return preview.shownFrame() != 0;
        },
        TestEnv::scaledMs(20000)));
    const QImage picture = preview.grab().toImage();
    // The colours meet at row 45 of 90. The points stop at row 40 above and begin at row 50 below,
    // to keep clear of the blend, and reach to within two pixels of the sides.
    for (QPoint p : {QPoint(1, 1), QPoint(80, 20), QPoint(158, 40)})
        EXPECT_TRUE(near(picture.pixelColor(p), QColor(230, 40, 20))) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(1, 50), QPoint(80, 70), QPoint(158, 88)})
        EXPECT_TRUE(near(picture.pixelColor(p), QColor(20, 40, 230))) << p.x() << "," << p.y();

    // A guest that left: the picture stays, the compositor is asked no more.
    preview.holdPicture();
    EXPECT_FALSE(wanted(&preview));
    EXPECT_TRUE(near(preview.grab().toImage().pixelColor(80, 20), QColor(230, 40, 20)));
}

TEST_F(GLWidgetPicture, ALargePreviewPaintsTheLargestPictureOpaqueAndUprightOverItsWholeRectangle)
{
    // A half-transparent picture: the preview shows it as it goes on air,
    // opaque, whatever alpha the compositor's passes left.
    QImage seeThrough = halves(QColor(230, 40, 20), QColor(20, 40, 230));
    for (int y = 0; y < seeThrough.height(); ++y)
        for (int x = 0; x < seeThrough.width(); ++x) {
            // Only alpha changes, so the colour checks below can use the same two colours as
            // before.
            QColor c = seeThrough.pixelColor(x, y);
            c.setAlpha(128);
            seeThrough.setPixelColor(x, y, c);
        }
    ASSERT_TRUE(engine->startComposing());
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine->scene->frame() > 2 && source->texture != 0; },
                                     TestEnv::scaledMs(20000)));
    GLWidget preview(nullptr, true);
    preview.setSourcePicture(true);
    // A quarter larger than the largest picture in each direction, so the picture has to be made
    // smaller and then stretched when painted.
    const QSize large = PreviewPictures::kLargestPicture * 5 / 4;
    preview.resize(large);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    push(source, seeThrough);
    preview.setTextures(qint32(source->texture), qint32(source->texture));
    const QSize fitted = PreviewPictures::pictureSize(preview.size() * preview.devicePixelRatioF());
    ASSERT_TRUE(EventWait::spinUntil(
        [&] {
            preview.drawTexture(engine->scene->frame());
            // Waits for the size, not just for any picture, because the checks below rely on the
            // fitted one.
            return PreviewPictures::instance().picture(&preview).image.size() == fitted;
        },
        TestEnv::scaledMs(20000)));
    const QImage made = PreviewPictures::instance().picture(&preview).image;
    // Makes sure the test exercises the scaling: with equal sizes the rest would pass without any
    // stretching.
    ASSERT_NE(made.size(), preview.size() * preview.devicePixelRatioF()) << "the picture was not made smaller";
    // Both opposite corners and the centre, so an edge left transparent by the scaling would show.
    for (QPoint p : {QPoint(0, 0), QPoint(made.width() / 2, made.height() / 2),
                     QPoint(made.width() - 1, made.height() - 1)})
        EXPECT_EQ(qAlpha(made.pixel(p)), 255) << p.x() << "," << p.y();

    // Scaled up over the whole preview, the right way up (a texel of the
    // source is some 19 pixels here: the points keep clear of its edges).
    const QImage shown = preview.grab().toImage();
    // A margin of 40 is about two source texels, enough to stay clear of the blending at the
    // borders and at the halfway line.
    const int w = shown.width(), h = shown.height(), m = 40;
    for (QPoint p : {QPoint(m, m), QPoint(w / 2, h / 4), QPoint(w - m, h / 2 - m)})
        EXPECT_TRUE(near(shown.pixelColor(p), QColor(230, 40, 20))) << "top at " << p.x() << "," << p.y();
    for (QPoint p : {QPoint(m, h - m), QPoint(w / 2, 3 * h / 4), QPoint(w - m, h / 2 + m)})
        EXPECT_TRUE(near(shown.pixelColor(p), QColor(20, 40, 230))) << "bottom at " << p.x() << "," << p.y();
}
