// Scene slots: fitting, cropping and capture-area arithmetic as tables,
// insertion through the engine's registry, and how the GUI's requests reach
// the matrices the video worker draws with.
#include "core/SceneSlot.h"
#include "core/SlotGeometry.h"
#include "tests/support/SceneTestEngine.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Slot drawing is checked in two layers: SlotGeometry as pure arithmetic in tables, then SceneSlot
// with sources from the test engine. A request such as a crop, a reset or a colour matrix changes
// the slot's settings at once, but the drawing side takes them over only in sourceForFrame(),
// after which prepareMatrix() turns them into the two matrices. drawFrame() makes these calls in
// that order. Areas are fractions with y from the top, while the matrices use GL coordinates from
// the bottom left, so expected values often look upside down beside their input. All fits are
// worked out for a 1920 by 1080 output.
const int W = 1920, H = 1080;

// Where a matrix takes the unit square's corners (0,0) and (1,1).
QRectF image(const QMatrix4x4& m)
{
    // Two opposite corners describe the result fully because these matrices only scale and move,
    // without turning.
    const QPointF a = m.map(QPointF(0, 0)), b = m.map(QPointF(1, 1));
    return QRectF(a, b);
}

::testing::AssertionResult near(const QRectF& got, const QRectF& want, double tol = 1e-5)
{
    // Compares the four edges, not position and size, so each number in a failure message is an
    // edge. The tolerance absorbs the single precision of QMatrix4x4; 1e-5 of the width is about
    // 0.02 of a pixel at 1920.
    if (std::abs(got.left() - want.left()) <= tol && std::abs(got.top() - want.top()) <= tol
        && std::abs(got.right() - want.right()) <= tol && std::abs(got.bottom() - want.bottom()) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << got.left() << ", " << got.top() << ") - (" << got.right() << ", " << got.bottom()
           << "), want (" << want.left() << ", " << want.top() << ") - (" << want.right() << ", "
           << want.bottom() << ")";
}

// QRectF's own braces mean x, y, width and height. The tables use those for input and this helper
// for expected edges, so the two forms must not be mixed up when a row is added.
QRectF corners(double x1, double y1, double x2, double y2) { return QRectF(QPointF(x1, y1), QPointF(x2, y2)); }

// What the video worker does with a slot in one frame: take its settings and
// fit them to the picture drawn.
void drawFrame(SceneSlot& slot, QSize picture)
{
    // Counts on across all tests, so each call brings a new number and no draw can pass for a
    // repeat of an earlier frame.
    static unsigned frame = 0;
    // Has to come first: it takes over what was requested since the last frame, and
    // prepareMatrix() works only from what was taken.
    slot.sourceForFrame(++frame);
    slot.prepareMatrix(picture.width(), picture.height(), W, H);
}

SlotGeometry geometry(QRectF area, int mode, bool centred = true)
{
    // The crop fields keep their defaults, which means the whole picture is drawn until a test
    // sets cropKind and crop.
    SlotGeometry g;
    g.area = area;
    g.aspectMode = mode;
    g.centerX = g.centerY = centred;
    return g;
}

} // namespace

TEST(SlotGeometryFit, PlacesThePictureByAspectMode)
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
    // Example: a 1440 wide picture centred in 1920 leaves 240 pixels on each side, so it spans 240
    // / 1920 = 0.125 to 0.875. The horizontal part of the placement says where the area starts
    // seen from the picture: -240 here, and 480 for a 1920 wide picture over a 960 wide area. The
    // last row shows the flip: an area in the lower half, y 0.5 to 1 from the top, lies at 0 to
    // 0.5 in GL coordinates.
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
        const SlotGeometry::Fit fit = SlotGeometry::recalcMatrix(c.area, c.centred, c.centred, c.mode,
                                                                 c.picture.width(), c.picture.height(), W, H);
        EXPECT_TRUE(near(image(fit.matrix), c.fitted));
        EXPECT_EQ(fit.placement, c.placement);
        // Without a crop the whole picture is drawn.
        const SlotGeometry::Matrices m =
            geometry(c.area, c.mode, c.centred).compute(c.picture.width(), c.picture.height(), W, H);
        // Compared exactly, not with near(): without a crop, compute() has to give the very matrix
        // recalcMatrix() gives.
        EXPECT_EQ(m.fitMatrix, fit.matrix);
        EXPECT_TRUE(m.cropMatrix.isIdentity());
    }
}

TEST(SlotGeometryFit, CropsInUnitsOfTheAreaAndRefitsTheCut)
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
    // The crop is measured in the area's box, not in the picture. In the second row the box is 960
    // pixels wide and starts 480 pixels into a 1920 wide picture, so the whole box is 480 / 1920 =
    // 0.25 to 1440 / 1920 = 0.75 of the texture. In the last row the strip is 0.25 * 1920 = 480 by
    // 1080 pixels. It already has full height, so it stays 0.25 wide and is centred at 0.375 to
    // 0.625.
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
        SlotGeometry g = geometry(c.area, c.mode);
        // Marks the rectangle as fractions of the area's box; a capture area, by contrast, is
        // given in pixels of a screen.
        g.cropKind = SlotGeometry::AreaCrop;
        g.crop = c.crop;
        const SlotGeometry::Matrices m = g.compute(c.picture.width(), c.picture.height(), W, H);
        EXPECT_TRUE(near(image(m.cropMatrix), c.cropped));
        EXPECT_TRUE(near(image(m.fitMatrix), c.fitted));
    }
}

TEST(SlotGeometryFit, CaptureAreaIsFittedWithItsOwnAspect)
{
    struct Case
    {
        const char* what;
        QRect area;
        QRect screen;
        QRectF cropped;
        QRectF fitted;
    };
    // Areas are pixels from the screen's top, texture coordinates run from the bottom. The last
    // square ends at 400 + 400 = 800, the lower edge of its screen, so it covers y 0 to 0.5.
    // Fitted to the full height it is 1080 pixels wide, which is 1080 / 3840 = 0.28125 on either
    // side of the middle.
    const Case cases[] = {
        {"whole screen crops nothing", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, corners(0, 0, 1, 1),
         corners(0, 0, 1, 1)},
        {"top-left quarter", {0, 0, 960, 540}, {0, 0, 1920, 1080}, corners(0, 0.5, 0.5, 1), corners(0, 0, 1, 1)},
        {"a square in the bottom right of a smaller screen", {1000, 400, 400, 400}, {0, 0, 1400, 800},
         corners(1000 / 1400.0, 0, 1, 0.5), corners(0.5 - 1080 / 3840.0, 0, 0.5 + 1080 / 3840.0, 1)},
    };
    SceneTestEngine engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneSlot slot({0, 0, 1, 1}, nullptr);
        slot.insertSource("SCREEN", "SCREENAREA_1", QVariant(1));
        // Called directly on the slot, so the arithmetic is tested without the source having to
        // announce an area. It also switches the slot from filling to fitting inside.
        slot.onNewCaptureArea(c.area, c.screen);
        EXPECT_EQ(slot.aspectMode, int(Qt::KeepAspectRatio));
        // Whatever the screen source's own size, the area's aspect decides.
        for (QSize screenPicture : {QSize(1920, 1080), QSize(1280, 1024)}) {
            drawFrame(slot, screenPicture);
            EXPECT_TRUE(near(image(slot.cropMatrix), c.cropped));
            EXPECT_TRUE(near(image(slot.fitMatrix), c.fitted));
        }
        slot.deleteSource();
    }
}

TEST(SceneSlotRequests, ReachTheMatricesAtTheNextFrame)
{
    // Declared before the slot, so that it is destroyed after it and the slot's source stays valid
    // for as long as the slot lives.
    SceneTestEngine engine;
    SceneSlot slot({0, 0, 1, 1}, nullptr);
    slot.insertSource("VIDEO", "/movies/one.mov", QVariant()); // fitted inside, centred
    const QSize picture(1920, 1080);
    drawFrame(slot, picture);
    EXPECT_TRUE(slot.cropMatrix.isIdentity());
    EXPECT_TRUE(near(image(slot.fitMatrix), corners(0, 0, 1, 1)));

    // A crop changes what was asked at once and the drawing at the next frame.
    slot.crop(QRectF(0.5, 0, 0.25, 1));
    EXPECT_EQ(slot.cropRect, QRectF(0.5, 0, 0.25, 1));
    EXPECT_EQ(slot.aspectMode, int(Qt::KeepAspectRatio));
    EXPECT_TRUE(slot.cropMatrix.isIdentity());
    drawFrame(slot, picture);
    EXPECT_TRUE(near(image(slot.cropMatrix), corners(0.5, 0, 0.75, 1)));
    EXPECT_TRUE(near(image(slot.fitMatrix), corners(0.375, 0, 0.625, 1)));

    // Within one frame the worker keeps what it took, whatever the GUI does.
    slot.resetCrop();
    // Called without sourceForFrame(), which makes it a second draw within the same frame, so the
    // reset must not show yet.
    slot.prepareMatrix(picture.width(), picture.height(), W, H);
    EXPECT_TRUE(near(image(slot.cropMatrix), corners(0.5, 0, 0.75, 1)));

    // A crop without width is a reset, and a reset draws the whole picture.
    slot.crop(QRectF(0.1, 0.1, 0, 0.5));
    EXPECT_TRUE(slot.cropRect.isEmpty());
    EXPECT_EQ(slot.aspectMode, slot.defaultAspectMode);
    drawFrame(slot, picture);
    EXPECT_TRUE(slot.cropMatrix.isIdentity());
    EXPECT_TRUE(near(image(slot.fitMatrix), corners(0, 0, 1, 1)));

    // A new picture size refits the crop asked before.
    slot.crop(QRectF(0.25, 0.25, 0.5, 0.5));
    drawFrame(slot, picture);
    EXPECT_TRUE(near(image(slot.cropMatrix), corners(0.25, 0.25, 0.75, 0.75)));
    // 4:3 is fitted with bars: the box starts 240 pixels left of the picture.
    drawFrame(slot, QSize(1440, 1080));
    // The 1920 wide box starts 240 pixels left of the picture, so the crop runs from 0.25 * 1920 -
    // 240 = 240 to 0.75 * 1920 - 240 = 1200. Divided by the picture's 1440 pixels, that is 1/6 to
    // 5/6. The height fits exactly, so y is unchanged.
    EXPECT_TRUE(near(image(slot.cropMatrix), corners(1 / 6.0, 0.25, 5 / 6.0, 0.75)));
    EXPECT_EQ(slot.lastSourceWidth, 1440);

    QMatrix4x4 grey;
    grey.scale(0.5f);
    // Follows the same rule as the crop: the matrix used for drawing changes only when the next
    // frame takes the request over.
    slot.setColorMatrix(grey);
    EXPECT_TRUE(slot.colorMatrix.isIdentity());
    drawFrame(slot, picture);
    EXPECT_EQ(slot.colorMatrix, grey);
}

TEST(SceneSlotRequests, RefusesCropsItCannotShow)
{
    SceneTestEngine engine;
    SceneSlot slot({0, 0, 1, 1}, nullptr);
    slot.insertSource("VIDEO", "/movies/one.mov", QVariant());
    const QSize picture(1920, 1080);
    const QRectF good(0.25, 0.25, 0.5, 0.5);
    slot.crop(good);
    drawFrame(slot, picture);
    // Kept as the reference for every refusal below, which must leave the earlier crop and its
    // drawing exactly as they were.
    const QMatrix4x4 fit = slot.fitMatrix, cut = slot.cropMatrix;

    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        QRectF crop;
        const char* logged;
    };
    // Here the line prints the numbers themselves, since a direct request has no source text to
    // quote. A height of minus infinity could pass for "no height" and thus for a reset, but it is
    // refused, so finiteness is judged before emptiness. The last row is a valid position with a
    // height twice that of the box.
    const Case refused[] = {
        {{inf, nan, 1, 1}, "CROP REFUSED: inf;nan;1;1 /movies/one.mov"},
        {{0, 0, nan, 0.5}, "CROP REFUSED: 0;0;nan;0.5 /movies/one.mov"},
        {{0, 0, 1, -inf}, "CROP REFUSED: 0;0;1;-inf /movies/one.mov"},
        {{-0.5, 0, 0.5, 1}, "CROP REFUSED: -0.5;0;0.5;1 /movies/one.mov"},
        {{0.5, 0.5, 0.75, 0.75}, "CROP REFUSED: 0.5;0.5;0.75;0.75 /movies/one.mov"},
        {{1e30, 0, 1, 1}, "CROP REFUSED: 1e+30;0;1;1 /movies/one.mov"},
        {{0, 0, 1, 2}, "CROP REFUSED: 0;0;1;2 /movies/one.mov"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.logged);
        const int before = engine.manager.getLogs().size();
        slot.crop(c.crop);
        // Comparing the whole list also makes sure that a refusal is logged once and not repeated.
        EXPECT_EQ(engine.manager.getLogs().mid(before), QList<QString>{c.logged});
        EXPECT_EQ(slot.cropRect, good);
        // A refused crop that had been stored as a request after all would reach the matrices only
        // at a new frame, so one is drawn before they are compared.
        drawFrame(slot, picture);
        EXPECT_EQ(slot.fitMatrix, fit);
        EXPECT_EQ(slot.cropMatrix, cut);
    }

    // At the edges of the box, and six-digit parts adding up a little over 1.
    for (QRectF edge : {QRectF(0, 0, 1, 1), QRectF(0.333333f, 0, 0.666667f, 1), QRectF(0.75, 0.5, 0.25, 0.5)}) {
        const int before = engine.manager.getLogs().size();
        slot.crop(edge);
        EXPECT_EQ(slot.cropRect, edge);
        EXPECT_TRUE(engine.manager.getLogs().mid(before).isEmpty());
    }
}

TEST(SceneSlotRequests, RestoredCropWaitsForTheFirstPicture)
{
    SceneTestEngine engine;
    SceneSlot slot({0, 0, 1, 1}, nullptr);
    // Has to be set before the source is inserted. Insertion moves it to cropRect, clears it and
    // makes it a real request, which the next frame applies.
    slot.pendingCrop = QRectF(0.25, 0.25, 0.5, 0.5);
    slot.insertSource("VIDEO", "/movies/one.mov", QVariant());
    EXPECT_TRUE(slot.pendingCrop.isEmpty());
    EXPECT_EQ(slot.cropRect, QRectF(0.25, 0.25, 0.5, 0.5)); // saved as it was restored
    drawFrame(slot, QSize(1920, 1080));
    EXPECT_TRUE(near(image(slot.cropMatrix), corners(0.25, 0.25, 0.75, 0.75)));
    EXPECT_TRUE(near(image(slot.fitMatrix), corners(0, 0, 1, 1)));

    // One the slot cannot show is refused there too.
    SceneSlot bad({0, 0, 1, 1}, nullptr);
    // 0.5 + 1 = 1.5 reaches past the box, so insertion drops this crop but still takes the source.
    bad.pendingCrop = QRectF(0.5, 0.5, 1, 1);
    bad.insertSource("VIDEO", "/movies/two.mov", QVariant());
    EXPECT_TRUE(bad.cropRect.isEmpty());
    EXPECT_TRUE(engine.manager.getLogs().contains("CROP REFUSED: 0.5;0.5;1;1 /movies/two.mov"));
    drawFrame(bad, QSize(1920, 1080));
    EXPECT_TRUE(bad.cropMatrix.isIdentity());
}

TEST(SceneSlotInsert, ChoosesTheAspectModeByType)
{
    SceneTestEngine engine;
    // Looked up by the device's unique ID, the part after "#msp#".
    EngineFactory::deviceModel = [](const QString& uniqueId) {
        return uniqueId == "usb-ios-7" ? QString("iOS Device") : QString("UVC Camera");
    };
    struct Case
    {
        const char* type;
        const char* name;
        int mode;
        const char* log;
    };
    // Cameras fill their slot unless the device model is an iOS device, which is shown whole like
    // movies and screens; calls and pictures fill it. A null log only means that no extra line is
    // checked for that row, not that none may be written.
    const Case cases[] = {
        {"CAM", "Desk camera#msp#/dev/v4l/by-id/none", Qt::KeepAspectRatioByExpanding,
         "camera:Desk camera#msp#/dev/v4l/by-id/none model:UVC Camera"},
        {"CAM", "iPhone#msp#usb-ios-7", Qt::KeepAspectRatio, "camera:iPhone#msp#usb-ios-7 model:iOS Device"},
        {"CALL", "ROOM A", Qt::KeepAspectRatioByExpanding, nullptr},
        {"IMAGE", "/pictures/one.png", Qt::KeepAspectRatioByExpanding, nullptr},
        {"VIDEO", "/movies/one.mov", Qt::KeepAspectRatio, nullptr},
        {"SCREEN", "SCREEN_0", Qt::KeepAspectRatio, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSlot slot({0, 0, 1, 1}, nullptr);
        // Written to the field, so there is no request behind it, unlike a pendingCrop. That is
        // why it survives insertion as a value and still does not cut the picture.
        slot.cropRect = QRectF(0.1, 0.1, 0.5, 0.5);
        // Connected before the insertion, since a spy records only signals sent after it was
        // created.
        QSignalSpy inserted(&slot, &SceneSlot::newSource);
        slot.insertSource(c.type, c.name, QVariant());
        EXPECT_EQ(inserted.count(), 1);
        SceneTestSource* s = engine.source(c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(slot.source(), static_cast<VideoSource*>(s));
        EXPECT_EQ(slot.type, c.type);
        EXPECT_EQ(slot.name, c.name);
        EXPECT_TRUE(slot.centerX && slot.centerY);
        EXPECT_EQ(slot.aspectMode, c.mode);
        EXPECT_EQ(slot.defaultAspectMode, c.mode);
        EXPECT_EQ(slot.cropRect, QRectF(0.1, 0.1, 0.5, 0.5)); // insertion keeps the crop it had...
        drawFrame(slot, QSize(1280, 720));
        EXPECT_TRUE(slot.cropMatrix.isIdentity()); // ...but draws the whole picture
        // Only a picture is handed its file path this way; for the other types the field stays
        // empty.
        EXPECT_EQ(s->file, QString(c.type) == "IMAGE" ? QString(c.name) : QString());
        const QList<QString> logs = engine.manager.getLogs();
        EXPECT_TRUE(logs.contains(QString("INSERT source:%1  %2").arg(c.type, c.name)));
        if (c.log)
            EXPECT_TRUE(logs.contains(c.log));
    }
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
    // The source passes the area on to the slot that uses it. The top-left quarter of the screen
    // is the upper left of the texture, hence (0, 0.5) to (0.5, 1).
    s->setArea(QRect(0, 0, 960, 540), QRect(0, 0, 1920, 1080));
    drawFrame(first, QSize(1920, 1080));
    EXPECT_TRUE(near(image(first.cropMatrix), corners(0, 0.5, 0.5, 1)));

    SceneSlot second({0, 0, 1, 1}, nullptr);
    // No area is announced after this point, so the slot has to ask the shared source for the one
    // it already has.
    second.insertSource("SCREEN", "SCREENAREA_1", QVariant(1));
    drawFrame(second, QSize(1920, 1080));
    EXPECT_TRUE(near(image(second.cropMatrix), corners(0, 0.5, 0.5, 1)));

    // Later moves reach both; a slot that let the source go no longer follows.
    second.deleteSource();
    EXPECT_EQ(second.source(), nullptr);
    // Letting the source go keeps the name, so the slot still tells what it last held.
    EXPECT_EQ(second.name, "SCREENAREA_1");
    // The bottom-right quarter. The first slot moves to (0.5, 0) to (1, 0.5), while the second
    // keeps the matrices it had when it let the source go.
    s->setArea(QRect(960, 540, 960, 540), QRect(0, 0, 1920, 1080));
    drawFrame(first, QSize(1920, 1080));
    drawFrame(second, QSize(1920, 1080));
    EXPECT_TRUE(near(image(first.cropMatrix), corners(0.5, 0, 1, 0.5)));
    EXPECT_TRUE(near(image(second.cropMatrix), corners(0, 0.5, 0.5, 1)));
    EXPECT_EQ(s->useCount.load(), 1u);

    // An area or a screen without size is no crop.
    s->setArea(QRect(10, 10, 0, 50), QRect(0, 0, 1920, 1080));
    // An empty screen cannot turn the area into fractions. Like the area without width before it,
    // it leaves the last usable crop in place.
    s->setArea(QRect(0, 0, 50, 50), QRect());
    drawFrame(first, QSize(1920, 1080));
    EXPECT_TRUE(near(image(first.cropMatrix), corners(0.5, 0, 1, 0.5)));
}

TEST(SceneSlotInsert, SourcesAreGivenBackOnceEach)
{
    SceneTestEngine engine;
    SceneSlot slot({0, 0, 1, 1}, nullptr);
    SceneSlot other({0, 0, 1, 1}, nullptr);
    slot.insertSource("VIDEO", "/movies/a.mov", QVariant());
    other.insertSource("VIDEO", "/movies/a.mov", QVariant());
    SceneTestSource* a = engine.source("/movies/a.mov");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->useCount.load(), 2u);

    // A slot that takes another source gives its old one back.
    slot.insertSource("VIDEO", "/movies/b.mov", QVariant());
    EXPECT_EQ(a->useCount.load(), 1u);
    // A second removal does not give back another slot's use.
    slot.deleteSource();
    slot.deleteSource();
    // When its last use ends, a source leaves the registry and a lookup by name finds nothing. The
    // other movie stays, because the second slot still holds it.
    EXPECT_EQ(engine.source("/movies/b.mov"), nullptr);
    EXPECT_EQ(a->useCount.load(), 1u);
    other.deleteSource();
    EXPECT_EQ(engine.source("/movies/a.mov"), nullptr);
}

TEST(SceneSlotInsert, MissingSourceLeavesTheSlotEmpty)
{
    SceneTestEngine engine;
    // Called after the engine is set up, so that it takes away the makers the engine relies on;
    // the manager itself keeps working.
    EngineFactory::reset(); // the registry can make nothing
    SceneSlot slot({0, 0, 1, 1}, nullptr);
    QSignalSpy inserted(&slot, &SceneSlot::newSource);
    slot.insertSource("VIDEO", "/movies/gone.mov", QVariant());
    EXPECT_EQ(slot.source(), nullptr);
    // The drawing side gets a null pointer for such a slot and has to check for it before using
    // the source.
    EXPECT_EQ(slot.sourceForFrame(1), nullptr);
    // What was asked for is kept even though nothing could be made.
    EXPECT_EQ(slot.type, "VIDEO");
    EXPECT_EQ(slot.name, "/movies/gone.mov");
    // The signal is sent without a source as well, so a receiver must look at source() and not
    // take the signal as proof of one.
    EXPECT_EQ(inserted.count(), 1);
}
