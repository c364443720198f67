// Scene slots: fitting, cropping and capture-area arithmetic as tables, and
// insertion through the engine's registry.
#include "core/SceneSlot.h"
#include "tests/support/SceneTestEngine.h"

#include <QSignalSpy>
#include <QVector2D>
#include <gtest/gtest.h>

namespace {

const int W = 1920, H = 1080;

// Where a matrix takes the unit square's corners (0,0) and (1,1).
QRectF image(const QMatrix4x4& m)
{
    const QPointF a = m.map(QPointF(0, 0)), b = m.map(QPointF(1, 1));
    return QRectF(a, b);
}

::testing::AssertionResult near(const QRectF& got, const QRectF& want, double tol = 1e-5)
{
    if (std::abs(got.left() - want.left()) <= tol && std::abs(got.top() - want.top()) <= tol
        && std::abs(got.right() - want.right()) <= tol && std::abs(got.bottom() - want.bottom()) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << got.left() << ", " << got.top() << ") - (" << got.right() << ", " << got.bottom()
           << "), want (" << want.left() << ", " << want.top() << ") - (" << want.right() << ", "
           << want.bottom() << ")";
}

QRectF corners(double x1, double y1, double x2, double y2) { return QRectF(QPointF(x1, y1), QPointF(x2, y2)); }

} // namespace

TEST(SceneSlotFit, PlacesThePictureByAspectMode)
{
    struct Case
    {
        const char* what;
        QRectF area;
        QSize picture;
        int mode;
        bool centred;
        QRectF fitted; // GL coordinates, origin bottom left
        QRect placement;
    };
    const Case cases[] = {
        {"16:9 fills a full area", {0, 0, 1, 1}, {1280, 720}, Qt::KeepAspectRatioByExpanding, true,
         corners(0, 0, 1, 1), QRect(0, 0, 1920, 1080)},
        {"16:9 overflows a tall middle area", {0.25, 0, 0.5, 1}, {1280, 720}, Qt::KeepAspectRatioByExpanding, true,
         corners(0, 0, 1, 1), QRect(480, 0, 1920, 1080)},
        {"4:3 fitted leaves side bars", {0, 0, 1, 1}, {1440, 1080}, Qt::KeepAspectRatio, true,
         corners(0.125, 0, 0.875, 1), QRect(-240, 0, 1440, 1080)},
        {"4:3 fitted, not centred, sits left", {0, 0, 1, 1}, {1440, 1080}, Qt::KeepAspectRatio, false,
         corners(0, 0, 0.75, 1), QRect(0, 0, 1440, 1080)},
        {"wide picture centred vertically", {0, 0, 1, 1}, {1920, 540}, Qt::KeepAspectRatio, true,
         corners(0, 0.25, 1, 0.75), QRect(0, 270, 1920, 540)},
        {"wide picture, not centred, sits at the top", {0, 0, 1, 1}, {1920, 540}, Qt::KeepAspectRatio, false,
         corners(0, 0.5, 1, 1), QRect(0, 0, 1920, 540)},
        {"lower right quarter, exact fit", {0.5, 0.5, 0.5, 0.5}, {960, 540}, Qt::KeepAspectRatio, true,
         corners(0.5, 0, 1, 0.5), QRect(0, 0, 960, 540)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneSlot slot(c.area, nullptr);
        slot.aspectMode = c.mode;
        slot.centerX = slot.centerY = c.centred;
        slot.recalcMatrix(c.picture.width(), c.picture.height(), W, H);
        EXPECT_TRUE(near(image(slot.fitMatrix), c.fitted));
        EXPECT_EQ(slot.placement, c.placement);
    }
}

TEST(SceneSlotFit, CropsInUnitsOfTheAreaAndRefitsTheCut)
{
    struct Case
    {
        const char* what;
        QRectF area;
        QSize picture;
        int mode;
        QRectF crop;
        QRectF cropped; // texture coordinates of the picture
        QRectF fitted;
    };
    const Case cases[] = {
        {"middle quarter of an exact fit", {0, 0, 1, 1}, {1920, 1080}, Qt::KeepAspectRatio,
         {0.25, 0.25, 0.5, 0.5}, corners(0.25, 0.25, 0.75, 0.75), corners(0, 0, 1, 1)},
        {"whole box of an overflowing picture is its visible middle", {0.25, 0, 0.5, 1}, {1280, 720},
         Qt::KeepAspectRatioByExpanding, {0, 0, 1, 1}, corners(0.25, 0, 0.75, 1), corners(0.25, 0, 0.75, 1)},
        {"bottom-left quarter keeps its aspect", {0, 0, 1, 1}, {1920, 1080}, Qt::KeepAspectRatio,
         {0, 0, 0.5, 0.5}, corners(0, 0, 0.5, 0.5), corners(0, 0, 1, 1)},
        {"a tall strip is fitted with bars", {0, 0, 1, 1}, {1920, 1080}, Qt::KeepAspectRatio,
         {0.5, 0, 0.25, 1}, corners(0.5, 0, 0.75, 1), corners(0.375, 0, 0.625, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneSlot slot(c.area, nullptr);
        slot.centerX = slot.centerY = true;
        slot.aspectMode = slot.defaultAspectMode = c.mode;
        slot.prepareMatrix(c.picture.width(), c.picture.height(), W, H);
        slot.crop(c.crop);
        EXPECT_EQ(slot.cropRect, c.crop);
        EXPECT_EQ(slot.aspectMode, int(Qt::KeepAspectRatio));
        EXPECT_TRUE(near(image(slot.cropMatrix), c.cropped));
        EXPECT_TRUE(near(image(slot.fitMatrix), c.fitted));

        // A crop without width or height is a reset.
        slot.crop(QRectF(0.1, 0.1, 0, 0.5));
        EXPECT_TRUE(slot.cropRect.isEmpty());
        EXPECT_EQ(slot.aspectMode, c.mode);
        EXPECT_TRUE(slot.cropMatrix.isIdentity());
        SceneSlot fresh(c.area, nullptr);
        fresh.centerX = fresh.centerY = true;
        fresh.aspectMode = c.mode;
        fresh.recalcMatrix(c.picture.width(), c.picture.height(), W, H);
        EXPECT_EQ(slot.fitMatrix, fresh.fitMatrix);
    }
}

TEST(SceneSlotFit, PendingCropWaitsForTheFirstPicture)
{
    SceneSlot slot({0, 0, 1, 1}, nullptr);
    slot.centerX = slot.centerY = true;
    slot.aspectMode = Qt::KeepAspectRatio;
    slot.pendingCrop = QRectF(0.25, 0.25, 0.5, 0.5);
    slot.prepareMatrix(1920, 1080, W, H);
    EXPECT_TRUE(slot.pendingCrop.isEmpty());
    EXPECT_EQ(slot.cropRect, QRectF(0.25, 0.25, 0.5, 0.5));
    EXPECT_TRUE(near(image(slot.cropMatrix), corners(0.25, 0.25, 0.75, 0.75)));
    // The same size again changes nothing.
    slot.crop(QRectF(0, 0, 1, 1));
    const QMatrix4x4 fit = slot.fitMatrix;
    slot.prepareMatrix(1920, 1080, W, H);
    EXPECT_EQ(slot.fitMatrix, fit);
}

TEST(SceneSlotFit, CaptureAreaBecomesTheCrop)
{
    struct Case
    {
        const char* what;
        QRect area;
        QRect screen;
        QRectF cropped;
        QRectF fitted;
    };
    const Case cases[] = {
        {"whole screen crops nothing", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, corners(0, 0, 1, 1),
         corners(0, 0, 1, 1)},
        {"top-left quarter", {0, 0, 960, 540}, {0, 0, 1920, 1080}, corners(0, 0.5, 0.5, 1), corners(0, 0, 1, 1)},
        {"a square in the bottom right of a smaller screen", {1000, 400, 400, 400}, {0, 0, 1400, 800},
         corners(1000 / 1400.0, 0, 1, 0.5), corners(0.5 - 1080 / 3840.0, 0, 0.5 + 1080 / 3840.0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneSlot slot({0, 0, 1, 1}, nullptr);
        slot.centerX = slot.centerY = true;
        slot.aspectMode = Qt::KeepAspectRatioByExpanding;
        slot.onNewCaptureArea(c.area, c.screen);
        EXPECT_EQ(slot.aspectMode, int(Qt::KeepAspectRatio));
        EXPECT_TRUE(near(image(slot.cropMatrix), c.cropped));
        EXPECT_TRUE(near(image(slot.fitMatrix), c.fitted));
    }
}

TEST(SceneSlotInsert, ChoosesTheAspectModeByType)
{
    SceneTestEngine engine;
    struct Case
    {
        const char* type;
        const char* name;
        int mode;
    };
    const Case cases[] = {
        {"CAM", "Desk camera#msp#/dev/v4l/by-id/none", Qt::KeepAspectRatioByExpanding},
        {"CALL", "ROOM A", Qt::KeepAspectRatioByExpanding},
        {"IMAGE", "/pictures/one.png", Qt::KeepAspectRatioByExpanding},
        {"VIDEO", "/movies/one.mov", Qt::KeepAspectRatio},
        {"SCREEN", "SCREEN_0", Qt::KeepAspectRatio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SceneSlot slot({0, 0, 1, 1}, nullptr);
        slot.cropRect = QRectF(0.1, 0.1, 0.5, 0.5);
        slot.cropMatrix.scale(2);
        slot.lastSourceWidth = 10;
        QSignalSpy inserted(&slot, &SceneSlot::newSource);
        slot.insertSource(c.type, c.name, QVariant());
        EXPECT_EQ(inserted.count(), 1);
        SceneTestSource* s = engine.source(c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(slot.source, static_cast<VideoSource*>(s));
        EXPECT_EQ(slot.type, c.type);
        EXPECT_EQ(slot.name, c.name);
        EXPECT_TRUE(slot.centerX && slot.centerY);
        EXPECT_EQ(slot.aspectMode, c.mode);
        EXPECT_EQ(slot.defaultAspectMode, c.mode);
        EXPECT_TRUE(slot.cropMatrix.isIdentity());
        EXPECT_EQ(slot.lastSourceWidth, 0);
        EXPECT_EQ(slot.cropRect, QRectF(0.1, 0.1, 0.5, 0.5)); // insertion keeps the crop
        EXPECT_EQ(s->file, QString(c.type) == "IMAGE" ? QString(c.name) : QString());
    }
    const QList<QString> logs = engine.manager.getLogs();
    EXPECT_TRUE(logs.contains("INSERT source:VIDEO  /movies/one.mov"));
    EXPECT_TRUE(logs.contains("camera:Desk camera#msp#/dev/v4l/by-id/none model:"));
}

TEST(SceneSlotInsert, ScreenAreaFollowsTheCaptureArea)
{
    SceneTestEngine engine;
    // The area is already known when the slot takes the source.
    SceneSlot first({0, 0, 1, 1}, nullptr);
    first.insertSource("SCREEN", "SCREENAREA_1", QVariant(1));
    SceneTestSource* s = engine.source("SCREENAREA_1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(first.defaultAspectMode, int(Qt::KeepAspectRatio));
    EXPECT_EQ(first.aspectMode, int(Qt::KeepAspectRatioByExpanding)); // no area yet
    s->setArea(QRect(0, 0, 960, 540), QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(near(image(first.cropMatrix), corners(0, 0.5, 0.5, 1)));

    SceneSlot second({0, 0, 1, 1}, nullptr);
    second.insertSource("SCREEN", "SCREENAREA_1", QVariant(1));
    EXPECT_TRUE(near(image(second.cropMatrix), corners(0, 0.5, 0.5, 1)));

    // Later moves reach both; a slot that let the source go no longer follows.
    second.deleteSource();
    EXPECT_EQ(second.source, nullptr);
    EXPECT_EQ(second.name, "SCREENAREA_1");
    s->setArea(QRect(960, 540, 960, 540), QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(near(image(first.cropMatrix), corners(0.5, 0, 1, 0.5)));
    EXPECT_TRUE(near(image(second.cropMatrix), corners(0, 0.5, 0.5, 1)));
    EXPECT_EQ(s->useCount.load(), 1u);
}

TEST(SceneSlotInsert, MissingSourceLeavesTheSlotEmpty)
{
    SceneTestEngine engine;
    EngineFactory::reset(); // the registry can make nothing
    SceneSlot slot({0, 0, 1, 1}, nullptr);
    QSignalSpy inserted(&slot, &SceneSlot::newSource);
    slot.insertSource("VIDEO", "/movies/gone.mov", QVariant());
    EXPECT_EQ(slot.source, nullptr);
    EXPECT_EQ(slot.type, "VIDEO");
    EXPECT_EQ(slot.name, "/movies/gone.mov");
    EXPECT_EQ(inserted.count(), 1);
}
