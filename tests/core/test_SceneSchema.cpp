// Scene schemas: slot rectangles, order and masks read from pictures made
// here with QPainter.
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Pictures are drawn at a tenth of the work size, so nearest scaling keeps
// every edge on a whole work pixel.
const QSize kWork(640, 360);
// Both sides have to be scaled by the same factor, here 640 / 64 = 360 / 36 = 10, because
// maskCovers() takes it from the widths alone.
const QSize kPicture(64, 36);

struct Area
{
    QRect rect; // in picture pixels
    QColor color;
};

// Areas are painted in list order over the fill, so a later one would replace an earlier one where
// they overlap.
QImage picture(const QList<Area>& areas, QColor fill = Qt::white)
{
    QImage image(kPicture, QImage::Format_ARGB32);
    image.fill(fill);
    QPainter p(&image);
    // Source mode stores colour and alpha as given. With the default blending, red of alpha 254
    // over the white fill would come out fully opaque and the tests on inexact colours would prove
    // nothing.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const Area& a : areas)
        p.fillRect(a.rect, a.color);
    return image;
}

QRectF normalised(QRect r)
{
    // Slot rectangles are fractions of the scene with y from the top, so an area (40, 10, 12, 12)
    // in the 64 by 36 picture becomes x 0.625 and width 0.1875.
    return QRectF(double(r.x()) / kPicture.width(), double(r.y()) / kPicture.height(),
                  double(r.width()) / kPicture.width(), double(r.height()) / kPicture.height());
}

void expectRect(const QRectF& got, const QRectF& want)
{
    // Fractions such as 24 / 36 are not exact in binary, hence the tolerance. One work pixel is 1
    // / 640, about 0.0016, so an edge that is off by a pixel still fails.
    EXPECT_NEAR(got.x(), want.x(), 1e-6);
    EXPECT_NEAR(got.y(), want.y(), 1e-6);
    EXPECT_NEAR(got.width(), want.width(), 1e-6);
    EXPECT_NEAR(got.height(), want.height(), 1e-6);
}

// Set mask bits of a slot, counted, and whether they cover exactly `area`
// (picture pixels, y from the top) with the mask's rows bottom-up.
bool maskCovers(const QImage& mask, QRect area)
{
    const int k = kWork.width() / kPicture.width();
    const QRect work(area.x() * k, area.y() * k, area.width() * k, area.height() * k);
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            // Row 0 of the mask is the bottom of the scene, so with 360 rows it is compared with
            // work row 359.
            const bool inside = work.contains(x, mask.height() - 1 - y);
            // A mismatch counts both ways: a set bit outside the area fails just like a clear one
            // inside it.
            if ((mask.pixelIndex(x, y) == 1) != inside)
                return false;
        }
    }
    return true;
}

class SceneSchemaTest : public ::testing::Test
{
protected:
    QString save(const QImage& image, const QString& name)
    {
        // The name may contain a folder, which has to exist already because QImage::save() does
        // not create one. The suffix picks the format, and PNG keeps colour and alpha exact, which
        // the colour rules depend on.
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(SceneSchemaTest, TwoImageSchemaOrdersSlotsByArea)
{
    // Their areas are 1440, 224 and 80 pixels. They are painted from largest to smallest, so the
    // expected order cannot come from the drawing order.
    const QRect red(0, 0, 40, 36), green(44, 2, 16, 14), blue(50, 24, 10, 8);
    // Only this path is given to setSchema(); the slot map is found beside it under the same base
    // name with "_slots" added.
    const QString path = save(picture({}, Qt::transparent), "layout.png");
    save(picture({{red, Qt::red}, {green, Qt::green}, {blue, Qt::blue}}), "layout_slots.png");

    Scene scene(kWork, nullptr);
    scene.setSchema(path);
    // The value tells the two layouts apart: 10 for a layer with a slot map, 20 for a folder with
    // one file per slot.
    EXPECT_EQ(scene.schemaKind, 10);
    EXPECT_EQ(scene.schema, path);
    ASSERT_EQ(scene.sceneSlots.size(), 3);
    // Smallest first: blue, green, red.
    const QList<QRect> order = {blue, green, red};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expectRect(scene.sceneSlots[i]->rect, normalised(order[i]));
        EXPECT_TRUE(maskCovers(scene.sceneSlots[i]->maskImage, order[i]));
    }
    // The layer is scaled up from 64 by 36 to the work size when it is loaded.
    EXPECT_EQ(scene.schemaImage.size(), kWork);
}

TEST_F(SceneSchemaTest, OnlyExactOpaqueColoursMakeSlots)
{
    // Red with alpha 254 and a near-green belong to no slot.
    const QRect almostRed(0, 0, 20, 20), nearGreen(22, 0, 10, 10), blue(40, 10, 12, 12);
    const QString path = save(picture({}), "alpha.png");
    save(picture({{almostRed, QColor(255, 0, 0, 254)}, {nearGreen, QColor(0, 254, 0)}, {blue, Qt::blue}}),
         "alpha_slots.png");

    Scene scene(kWork, nullptr);
    scene.setSchema(path);
    ASSERT_EQ(scene.sceneSlots.size(), 1);
    expectRect(scene.sceneSlots[0]->rect, normalised(blue));
}

TEST_F(SceneSchemaTest, PerSlotSchemaStopsAtTheFirstMissingFile)
{
    QDir(dir.path()).mkdir("tpl");
    const QRect one(4, 4, 20, 10), three(30, 20, 30, 12);
    const QString path = save(picture({}), "tpl/scene.png");
    save(picture({{one, Qt::black}}), "tpl/slot_1.png");
    save(picture({{three, Qt::black}}), "tpl/slot_3.png"); // no slot_2.png

    Scene scene(kWork, nullptr);
    scene.setSchema(path);
    EXPECT_EQ(scene.schemaKind, 20);
    ASSERT_EQ(scene.sceneSlots.size(), 1);
    expectRect(scene.sceneSlots[0]->rect, normalised(one));
    EXPECT_TRUE(maskCovers(scene.sceneSlots[0]->maskImage, one));
}

TEST_F(SceneSchemaTest, PerSlotSchemaKeepsFileOrderAndSkipsEmptyFiles)
{
    QDir(dir.path()).mkdir("tpl");
    // 1800 against 16 pixels: sorting by area, as a slot map does, would swap the two.
    const QRect big(0, 0, 60, 30), small(2, 2, 4, 4);
    const QString path = save(picture({}), "tpl/scene.png");
    save(picture({{big, Qt::black}}), "tpl/slot_1.png");
    save(picture({{small, QColor(0, 0, 0, 200)}}), "tpl/slot_2.png"); // not opaque: no slot
    // Found although slot_2.png gave no slot. Only a missing file ends the search, while one
    // without opaque pixels is passed over, so this third file becomes the slot at index 1.
    save(picture({{small, Qt::black}}), "tpl/slot_3.png");

    Scene scene(kWork, nullptr);
    scene.setSchema(path);
    ASSERT_EQ(scene.sceneSlots.size(), 2);
    expectRect(scene.sceneSlots[0]->rect, normalised(big)); // not sorted by area
    expectRect(scene.sceneSlots[1]->rect, normalised(small));
}

TEST_F(SceneSchemaTest, PicturesThatDoNotLoadGiveNoLayerAndSayWhy)
{
    QDir(dir.path()).mkdir("tpl");
    const QString path = dir.filePath("tpl/scene.png"); // never written
    // The file exists but cannot be decoded, so the search goes on to slot_2.png instead of ending
    // as it would at a gap.
    QFile broken(dir.filePath("tpl/slot_1.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    save(picture({{QRect(1, 1, 5, 5), Qt::black}}), "tpl/slot_2.png");

    // Set up before setSchema(), since the messages are written while the pictures are being
    // loaded.
    LogCapture log;
    Scene scene(kWork, nullptr);
    scene.setSchema(path);
    EXPECT_TRUE(scene.schemaImage.isNull());
    ASSERT_EQ(scene.sceneSlots.size(), 1); // the broken slot file gives none
    expectRect(scene.sceneSlots[0]->rect, normalised(QRect(1, 1, 5, 5)));
    // One line for the missing scene.png and one for the broken slot_1.png.
    EXPECT_EQ(log.linesStartingWith("SCHEMA PICTURE NOT LOADED:").size(), 2);

    // A two-image schema whose slot map is broken has no slots.
    const QString two = save(picture({}), "two.png");
    QFile map(dir.filePath("two_slots.png"));
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    map.write("x");
    map.close();
    Scene other(kWork, nullptr);
    other.setSchema(two);
    // The kind is still that of a slot map, even though the map beside the layer cannot be
    // decoded.
    EXPECT_EQ(other.schemaKind, 10);
    EXPECT_TRUE(other.sceneSlots.isEmpty());
}

TEST(SceneWatchers, StayBetweenZeroAndTwo)
{
    Scene scene(kWork, nullptr);
    // Lowering at zero has to stop there, or the next raise would only bring the count back to
    // zero.
    scene.lowerWatchers();
    EXPECT_EQ(scene.watchers.load(), 0);
    for (int i = 0; i < 3; ++i)
        scene.raiseWatchers();
    EXPECT_EQ(scene.watchers.load(), 2);
    // The raise beyond two was dropped, not remembered, so a single lowering brings the count to
    // one.
    scene.lowerWatchers();
    EXPECT_EQ(scene.watchers.load(), 1);
    EXPECT_EQ(scene.extraFrames.load(), 2);
}
