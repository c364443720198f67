// The pictures the program ships: the compiled-in default backgrounds and the
// scene templates in the resources folder beside the executable, read the
// way the scene reads them.
#include "core/BKGManager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QString resources()
{
    return QCoreApplication::applicationDirPath() + "/../Resources/";
}

bool opaqueBlack(QRgb p) { return p == qRgba(0, 0, 0, 255); }

// The template as the scene itself reads it: its kind and slot count.
::testing::AssertionResult readsAs(const QString& schema, QSize size, int kind, int slotCount)
{
    Scene scene(size, nullptr);
    scene.setSchema(schema);
    if (scene.schemaKind != kind || scene.sceneSlots.size() != slotCount)
        return ::testing::AssertionFailure() << schema.toStdString() << " reads as kind " << scene.schemaKind
                                             << " with " << scene.sceneSlots.size() << " slots, expected "
                                             << kind << " with " << slotCount;
    // The scene picture is drawn over the slots: clear in the middle of each.
    const QImage picture(schema);
    for (SceneSlot* slot : scene.sceneSlots) {
        if (slot->rect.width() <= 0 || slot->rect.height() <= 0)
            return ::testing::AssertionFailure() << schema.toStdString() << " has an empty slot";
        const QPointF centre = slot->rect.center();
        if (qAlpha(picture.pixel(int(centre.x() * size.width()), int(centre.y() * size.height()))) != 0)
            return ::testing::AssertionFailure() << schema.toStdString() << " covers a slot's middle";
    }
    return ::testing::AssertionSuccess();
}

// Slot colours of a two-picture template, in the order red, green, blue, as
// found in its slot map; fails on any pixel that is neither clear nor one of
// them, since it would belong to no slot.
::testing::AssertionResult slotColours(const QString& path, QSize size, QList<QRgb>* found)
{
    const QImage map(path);
    if (map.size() != size)
        return ::testing::AssertionFailure() << path.toStdString() << " is not the work size";
    const QList<QRgb> colours{qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255)};
    QSet<QRgb> seen;
    for (int y = 0; y < map.height(); ++y)
        for (int x = 0; x < map.width(); ++x) {
            const QRgb p = map.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            if (!colours.contains(p))
                return ::testing::AssertionFailure() << path.toStdString() << " has a stray colour at " << x
                                                     << "," << y;
            seen.insert(p);
        }
    found->clear();
    for (QRgb c : colours)
        if (seen.contains(c))
            found->append(c);
    return ::testing::AssertionSuccess();
}

// Bounding box of the opaque black pixels of a slot file (empty when none);
// any other pixel must be clear.
::testing::AssertionResult blackArea(const QString& path, QSize size, QRect* area)
{
    const QImage slot(path);
    if (slot.size() != size)
        return ::testing::AssertionFailure() << path.toStdString() << " is not the work size";
    QRect box;
    for (int y = 0; y < slot.height(); ++y)
        for (int x = 0; x < slot.width(); ++x) {
            const QRgb p = slot.pixel(x, y);
            if (opaqueBlack(p))
                box |= QRect(x, y, 1, 1);
            else if (qAlpha(p) != 0)
                return ::testing::AssertionFailure() << path.toStdString() << " has a stray pixel";
        }
    *area = box;
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(BuiltInContent, DefaultBackgroundsAreCompiledIn)
{
    BKGManager layer(QSize(1920, 1080)); // brings the compiled-in pictures in
    for (const char* name : {":WS_BKG", ":WS_SQ_BKG"}) {
        QImageReader reader(name);
        EXPECT_EQ(reader.format(), QByteArray("jpeg")) << name;
        const QImage picture = reader.read();
        EXPECT_EQ(picture.size(), QSize(1280, 720)) << name;
    }
}

TEST(BuiltInContent, DefaultSceneIsOneFullFrameSlot)
{
    const QString base = resources() + "SCENES/A_scene";
    ASSERT_TRUE(QFileInfo::exists(base + ".png")) << base.toStdString();
    QList<QRgb> colours;
    ASSERT_TRUE(slotColours(base + "_slots.png", QSize(1920, 1080), &colours));
    ASSERT_EQ(colours.size(), 1);
    const QImage map(base + "_slots.png");
    EXPECT_EQ(map.pixel(0, 0), colours[0]);
    EXPECT_EQ(map.pixel(1919, 1079), colours[0]);
}

TEST(BuiltInContent, TemplatesInBothFormsReadAsOneToThreeSlots)
{
    const struct { const char* folder; QSize size; } sets[] = {
        {"SCENES", {1920, 1080}},
        {"SCENES_SQ", {1080, 1080}},
    };
    for (const auto& set : sets) {
        SCOPED_TRACE(set.folder);
        const QDir dir(resources() + set.folder);
        ASSERT_TRUE(dir.exists()) << dir.path().toStdString();
        QSet<int> pairCounts, folderCounts;

        // Single files, as the chooser lists them: everything but slot maps and icons.
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
            if (name.endsWith("_slots.png") || name.endsWith("_example.png"))
                continue;
            SCOPED_TRACE(name.toStdString());
            ASSERT_TRUE(name.endsWith(".png"));
            QString slotMap = name;
            slotMap.replace(".png", "_slots.png");
            QString icon = name;
            icon.replace(".png", "_example.png");
            EXPECT_EQ(QImage(dir.filePath(name)).size(), set.size);
            EXPECT_TRUE(dir.exists(icon));
            QList<QRgb> colours;
            ASSERT_TRUE(slotColours(dir.filePath(slotMap), set.size, &colours));
            EXPECT_EQ(colours.first(), qRgba(255, 0, 0, 255)) << "slots use red first";
            EXPECT_TRUE(readsAs(dir.filePath(name), set.size, 10, colours.size()));
            pairCounts.insert(colours.size());
        }

        // Template folders: "scene.png" and slot files numbered from 1.
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            SCOPED_TRACE(name.toStdString());
            const QDir sub(dir.filePath(name));
            EXPECT_EQ(QImage(sub.filePath("scene.png")).size(), set.size);
            EXPECT_TRUE(sub.exists("scene_example.png"));
            int count = 0;
            while (sub.exists(QString("slot_%1.png").arg(count + 1))) {
                QRect area;
                ASSERT_TRUE(blackArea(sub.filePath(QString("slot_%1.png").arg(count + 1)), set.size, &area));
                EXPECT_FALSE(area.isEmpty()) << "slot " << count + 1;
                ++count;
            }
            EXPECT_EQ(sub.entryList(QDir::Files).filter("slot_").size(), count) << "numbering has a gap";
            EXPECT_TRUE(readsAs(sub.filePath("scene.png"), set.size, 20, count));
            folderCounts.insert(count);
        }

        EXPECT_EQ(pairCounts, (QSet<int>{1, 2, 3}));
        EXPECT_EQ(folderCounts, (QSet<int>{1, 2, 3}));
    }
}
