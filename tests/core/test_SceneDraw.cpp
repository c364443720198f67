// A scene drawn on real GL: background, an empty slot, a slot showing a
// pushed BGRA frame and the schema picture, read back against a CPU reference.
#include "core/Scene.h"
#include "core/SceneLayoutDocument.h"
#include "core/SceneSlot.h"
#include "core/TextureFromImage.h"
#include "core/TransitionsManager.h"
#include "tests/core/FilterSetTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneTestEngine.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QOpenGLTexture>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The drawing filter works at the engine's work size.
const int W = 1920, H = 1080;
const int kScale = 10; // schema pictures are drawn at a tenth and scaled up

const QColor kBackground(40, 80, 160);
const QColor kBorder(250, 220, 0);
const QRect kBorderPatch(0, 0, 10, 10); // picture pixels, y from the top
const QRect kSlot1(20, 10, 80, 50);     // 800 x 500 work pixels: a 16:10 area
const QRect kSlot2(120, 60, 60, 40);

// The source frame: 160 x 100 (16:10, five times smaller than slot 1), four
// coloured quadrants, top row first.
const int kFrameW = 160, kFrameH = 100;
const QColor kQuadrant[2][2] = {{QColor(200, 30, 30), QColor(30, 200, 30)},
                                {QColor(30, 30, 200), QColor(220, 220, 220)}};

QRect work(QRect r) { return QRect(r.x() * kScale, r.y() * kScale, r.width() * kScale, r.height() * kScale); }

class SceneDrawTest : public FilterSetTest
{
protected:
    void SetUp() override
    {
        FilterSetTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QImage bg(W, H, QImage::Format_ARGB32);
        bg.fill(kBackground);
        background.reset(createTextureFromImage(bg, false));
        QImage black(W, H, QImage::Format_RGB32);
        black.fill(Qt::black);
        blackTexture.reset(createTextureFromImage(black, false));
        Scene::setBackdrop(background->textureId(), blackTexture->textureId());
        schema = makeTemplate();
    }
    void TearDown() override
    {
        Scene::setBackdrop(0, 0);
        background.reset();
        blackTexture.reset();
        FilterSetTest::TearDown();
    }

    QString makeTemplate()
    {
        QImage frame(W / kScale, H / kScale, QImage::Format_ARGB32);
        frame.fill(Qt::transparent);
        QPainter(&frame).fillRect(kBorderPatch, kBorder);
        const QString path = dir.filePath("scene.png");
        EXPECT_TRUE(frame.save(path));
        int i = 1;
        for (QRect area : {kSlot1, kSlot2}) {
            QImage slot(W / kScale, H / kScale, QImage::Format_ARGB32);
            slot.fill(Qt::white);
            QPainter(&slot).fillRect(area, Qt::black);
            EXPECT_TRUE(slot.save(dir.filePath(QString("slot_%1.png").arg(i++))));
        }
        return path;
    }

    // Pushes the quadrant frame into `s` as BGRA, top row first.
    static void pushQuadrants(SceneTestSource* s)
    {
        std::vector<char> bytes;
        for (int y = 0; y < kFrameH; ++y) {
            for (int x = 0; x < kFrameW; ++x) {
                const QColor c = kQuadrant[y * 2 / kFrameH][x * 2 / kFrameW];
                bytes.insert(bytes.end(), {char(c.blue()), char(c.green()), char(c.red()), char(255)});
            }
        }
        s->pushVideoData(30, true, bytes.data(), kFrameW, kFrameH, int(bytes.size()));
    }

    // What the compositor does for a source before the scenes draw.
    static void drawSource(VideoSource* s, unsigned frame) { s->drawForMix(frame); }

    // Compares the scene's current picture with `expected` (work pixel, y
    // from the top) on a grid, skipping `margin` pixels around every edge
    // listed in `edges` where linear sampling blends neighbours.
    void compare(Scene& scene, const std::function<QColor(int x, int y)>& expected, const std::vector<QRect>& edges)
    {
        const QImage out = showTexture(scene.currentTexture, W, H);
        const int margin = 6;
        auto nearEdge = [&](int x, int y) {
            for (const QRect& r : edges) {
                const bool inX = x > r.left() - margin && x < r.right() + margin;
                const bool inY = y > r.top() - margin && y < r.bottom() + margin;
                if ((inX && (std::abs(y - r.top()) < margin || std::abs(y - r.bottom()) < margin))
                    || (inY && (std::abs(x - r.left()) < margin || std::abs(x - r.right()) < margin)))
                    return true;
            }
            return false;
        };
        int checked = 0;
        for (int y = 3; y < H; y += 13) {
            for (int x = 3; x < W; x += 17) {
                if (nearEdge(x, y))
                    continue;
                ASSERT_TRUE(pixelNear(out, x, H - 1 - y, expected(x, y), 2)) << "work pixel " << x << ", " << y;
                ++checked;
            }
        }
        EXPECT_GT(checked, 8000);
    }

    static QColor darkened(QColor c)
    {
        return QColor(qRound(c.red() * 0.7), qRound(c.green() * 0.7), qRound(c.blue() * 0.7),
                      qRound(255 * (0.3 * 0.3 + 0.7)));
    }

    // The first slot shows the quadrant frame fitted to its area, the second
    // is empty, and the schema's patch lies over the top left.
    void expectQuadrantsInFirstSlot(Scene& scene)
    {
        const QRect s1 = work(kSlot1), s2 = work(kSlot2), patch = work(kBorderPatch);
        compare(scene, [&](int x, int y) {
            if (patch.contains(x, y))
                return kBorder;
            if (s1.contains(x, y)) {
                const int qx = (x - s1.x()) * 2 / s1.width(), qy = (y - s1.y()) * 2 / s1.height();
                return kQuadrant[qy][qx];
            }
            if (s2.contains(x, y))
                return darkened(kBackground);
            return kBackground;
        }, {s1, s2, patch, QRect(s1.x(), s1.y(), s1.width() / 2, s1.height()),
            QRect(s1.x(), s1.y(), s1.width(), s1.height() / 2)});
    }

    QTemporaryDir dir;
    QString schema;
    SceneTestEngine engine;
    std::unique_ptr<QOpenGLTexture> background;
    std::unique_ptr<QOpenGLTexture> blackTexture;
};

} // namespace

TEST_F(SceneDrawTest, DrawsBackgroundSlotsAndSchemaLikeTheReference)
{
    Scene scene(QSize(W, H), nullptr);
    scene.setSchema(schema);
    ASSERT_EQ(scene.sceneSlots.size(), 2);
    scene.sceneSlots[0]->insertSource("CALL", "ROOM A", QVariant());
    SceneTestSource* source = engine.source("ROOM A");
    ASSERT_NE(source, nullptr);
    pushQuadrants(source);

    drawSource(source, 1);
    ASSERT_TRUE(scene.draw(1));
    expectQuadrantsInFirstSlot(scene);
}

TEST_F(SceneDrawTest, FitsThePictureDrawnThisFrameNotASizeStoredSince)
{
    Scene scene(QSize(W, H), nullptr);
    scene.setSchema(schema);
    scene.sceneSlots[0]->insertSource("CALL", "ROOM A", QVariant());
    SceneTestSource* source = engine.source("ROOM A");
    ASSERT_NE(source, nullptr);
    pushQuadrants(source);
    drawSource(source, 1);
    // A producer stores a frame of another size after the upload: this frame
    // still shows the picture uploaded, fitted by its own size.
    std::vector<char> other(320 * 50 * 4, char(255));
    source->pushVideoData(30, true, other.data(), 320, 50, int(other.size()));
    ASSERT_TRUE(scene.draw(1));
    expectQuadrantsInFirstSlot(scene);
}

TEST_F(SceneDrawTest, RestoredCropItCannotShowLeavesTheWholePicture)
{
    const QJsonObject document{
        {"scenes", QJsonArray{QJsonObject{
                       {"schema", schema},
                       {"slots", QJsonArray{QJsonObject{
                                     {"videosource", QJsonObject{{"type", "CALL"}, {"name", "ROOM A"}}},
                                     {"crop", "Infinity;NaN;1;1"}}}}}}}};
    const QList<SceneLayoutDocument::SceneState> states = SceneLayoutDocument::read(document);
    ASSERT_EQ(states.size(), 1);
    Scene scene(QSize(W, H), nullptr);
    scene.setSchema(schema);
    scene.restoreState(states[0], [](const SceneLayoutDocument::SlotState&, QVariant*) { return true; });
    SceneTestSource* source = engine.source("ROOM A");
    ASSERT_NE(source, nullptr);
    pushQuadrants(source);
    drawSource(source, 1);
    ASSERT_TRUE(scene.draw(1));
    expectQuadrantsInFirstSlot(scene);
    EXPECT_TRUE(engine.manager.getLogs().contains("RESTORE - CROP REFUSED: Infinity;NaN;1;1 ROOM A"));
}

TEST_F(SceneDrawTest, SlotWithoutPictureAndBorderOffShowPlainBackground)
{
    Scene scene(QSize(W, H), nullptr);
    scene.setSchema(schema);
    scene.showBorder = false;
    scene.sceneSlots[1]->insertSource("CALL", "ROOM B", QVariant());
    SceneTestSource* waiting = engine.source("ROOM B");
    ASSERT_NE(waiting, nullptr);

    // Frame 0: the source has drawn nothing yet, though its frame counter
    // matches. Frame 1: it has no picture to draw.
    for (unsigned frame : {0u, 1u}) {
        SCOPED_TRACE(frame);
        if (frame > 0)
            drawSource(waiting, frame);
        ASSERT_TRUE(scene.draw(frame));
        const QRect s1 = work(kSlot1), s2 = work(kSlot2);
        compare(scene, [&](int x, int y) { return s1.contains(x, y) ? darkened(kBackground) : kBackground; },
                {s1, s2});
    }
}

TEST_F(SceneDrawTest, AlternatesTwoFramebuffersAnnouncedOnce)
{
    Scene scene(QSize(W, H), nullptr);
    scene.setSchema(schema);
    QSignalSpy announced(&scene, &Scene::newTextures);
    for (unsigned frame = 4; frame < 8; ++frame)
        ASSERT_TRUE(scene.draw(frame));
    ASSERT_EQ(announced.count(), 1);
    const unsigned t0 = announced[0][0].toUInt(), t1 = announced[0][1].toUInt();
    EXPECT_NE(t0, t1);
    EXPECT_EQ(scene.currentTexture, t1);
    ASSERT_TRUE(scene.draw(8));
    EXPECT_EQ(scene.currentTexture, t0);
}

TEST_F(SceneDrawTest, ReportsAFrameItCannotDraw)
{
    Scene scene(QSize(W, H), nullptr);
    scene.setSchema(schema);
    FilterSet::setCurrent(nullptr);
    LogCapture log;
    EXPECT_FALSE(scene.draw(1));
    EXPECT_FALSE(scene.draw(2));
    EXPECT_EQ(log.linesStartingWith("SCENE NOT DRAWN:").size(), 1); // once per run of failures
    FilterSet::setCurrent(filters.get());
    EXPECT_TRUE(scene.draw(3));
}

TEST_F(SceneDrawTest, TransitionMaskBecomesATexture)
{
    const QMap<QString, QImage>& table = TransitionsManager::instance()->transitions();
    if (table.isEmpty())
        GTEST_SKIP() << "no transition masks in " << TransitionsManager::folder().toStdString();
    const QString name = table.firstKey();
    const QImage mask = table.first().convertToFormat(QImage::Format_RGBA8888);

    Scene scene(QSize(W, H), nullptr);
    scene.setTransition(name);
    EXPECT_TRUE(scene.transitionEnabled);
    EXPECT_EQ(scene.transition, name);
    ASSERT_NE(scene.transitionTexture, 0u);
    // Uploaded as it is: image row y is texture row y.
    const QImage out = showTexture(scene.transitionTexture, W, H);
    for (int y = 5; y < H; y += 97)
        for (int x = 5; x < W; x += 131)
            ASSERT_TRUE(pixelNear(out, x, y, mask.pixelColor(x, y), 1));

    // A name the table lacks keeps the name and draws no mask.
    scene.setTransition("No such mask.png");
    EXPECT_TRUE(scene.transitionEnabled);
    EXPECT_EQ(scene.transitionTexture, 0u);
    scene.disableTransition();
    EXPECT_FALSE(scene.transitionEnabled);
}
