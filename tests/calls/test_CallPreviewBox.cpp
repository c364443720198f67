// Call preview boxes: their layout, the process-wide list the repaint walks,
// a guest's source attached through its room, and the source's shutdown
// taking the guest out of the box.
#include "calls/CallPanel.h"
#include "calls/CallPreviewBox.h"
#include "calls/CallSource.h"
#include "calls/CallWidget.h"
#include "sceneui/CVolumeWidget.h"
#include "sceneui/GLWidget.h"
#include "tests/support/TestEnv.h"

#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

QList<CallPreviewBox*> allBoxes()
{
    QList<CallPreviewBox*>* all = nullptr;
    CallPreviewBox::getCallPreviewBoxes(&all);
    return all ? *all : QList<CallPreviewBox*>();
}

TEST(CallPreviewBoxLayout, PictureIsSixteenByNineBesideAThirtyPixelStrip)
{
    const struct
    {
        int width;
        QRect picture;
        QRect strip;
    } cases[] = {
        {150, {0, 0, 120, 67}, {120, 0, 30, 67}}, // the box of a call room
        {330, {0, 0, 300, 168}, {300, 0, 30, 168}},
        {46, {0, 0, 16, 9}, {16, 0, 30, 9}},
        {30, {0, 0, 0, 0}, {0, 0, 30, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallPreviewBox::pictureRect(c.width), c.picture) << c.width;
        EXPECT_EQ(CallPreviewBox::stripRect(c.width), c.strip) << c.width;
    }

    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "needs an X display";
    CallPreviewBox box(nullptr);
    box.resize(150, 100);
    box.show(); // a hidden widget gets its resize when shown
    EXPECT_EQ(box.picture()->geometry(), QRect(0, 0, 120, 67));
    EXPECT_EQ(box.minimumHeight(), 100);
    EXPECT_EQ(box.levelStrip(), nullptr) << "no strip before a guest";
}

TEST(CallPreviewBoxList, EveryBoxIsListedInOrderFromItsMaking)
{
    const int before = allBoxes().size();
    auto first = std::make_unique<CallPreviewBox>(nullptr);
    auto second = std::make_unique<CallPreviewBox>(nullptr);
    ASSERT_EQ(allBoxes().size(), before + 2);
    EXPECT_EQ(allBoxes()[before], first.get());
    EXPECT_EQ(allBoxes()[before + 1], second.get());
    // Its picture is not one of the previews the repaint draws by texture id.
    QList<GLWidget*>* previews = nullptr;
    GLWidget::getAllWidgets(&previews);
    EXPECT_FALSE(previews->contains(first->picture()));
    // A box that does go is not drawn into afterwards.
    first.reset();
    EXPECT_EQ(allBoxes().size(), before + 1);
    EXPECT_EQ(allBoxes()[before], second.get());
}

class CallPreviewBoxRoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        room = CallPanel::instance()->getCallWidgetByName("A");
        ASSERT_NE(room, nullptr);
        box = room->previewBox();
        ASSERT_NE(box, nullptr);
    }
    // A call source of the room, made as the engine makes it.
    CallSource* makeSource()
    {
        auto* source = new CallSource(room->index(), room->name(), room->client(), nullptr);
        sources.emplace_back(source);
        room->attachCallSource(source);
        return source;
    }
    void TearDown() override
    {
        for (auto& s : sources)
            if (!s->isShutdown())
                s->shutdown();
    }

    CallWidget* room = nullptr;
    CallPreviewBox* box = nullptr;
    std::vector<std::unique_ptr<CallSource>> sources;
};

TEST_F(CallPreviewBoxRoomTest, AttachingShowsTheGuestAndItsStrip)
{
    EXPECT_EQ(box->width(), 150);
    CallSource* first = makeSource();
    EXPECT_EQ(box->source(), first);
    ASSERT_NE(box->levelStrip(), nullptr);
    EXPECT_EQ(box->levelStrip()->source(), static_cast<IAudioSource*>(first));
    EXPECT_FALSE(box->levelStrip()->isHidden());
    box->resize(150, 100);
    EXPECT_EQ(box->levelStrip()->geometry(), QRect(120, 0, 30, 67));

    // A second source leaves exactly one strip, bound to it.
    first->shutdown();
    CallSource* second = makeSource();
    const QList<CVolumeWidget*> strips = box->findChildren<CVolumeWidget*>();
    ASSERT_EQ(strips.size(), 1);
    EXPECT_EQ(strips.first()->source(), static_cast<IAudioSource*>(second));
    EXPECT_EQ(box->source(), second);
}

TEST_F(CallPreviewBoxRoomTest, TheSourcesShutdownTakesTheGuestOutOfTheBoxAndTheRepaint)
{
    CallSource* source = makeSource();
    // The engine has drawn the guest once: its texture has an id.
    source->texture = 7;
    box->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box->window()));
    CallPreviewBox::drawAll(3);
    EXPECT_EQ(box->picture()->firstTexture(), 7);
    EXPECT_TRUE(box->picture()->showsTexture());
    // The compositor is asked for the guest's picture, top row first, at
    // the picture widget's size.
    const PreviewPictures::Want asked = box->picture()->currentWant();
    EXPECT_EQ(asked.texture, 7u);
    EXPECT_TRUE(asked.topRowFirst);
    EXPECT_EQ(asked.size, box->picture()->size() * box->picture()->devicePixelRatioF());

    CVolumeWidget* strip = box->levelStrip();
    source->shutdown();
    EXPECT_EQ(box->source(), nullptr);
    EXPECT_EQ(box->levelStrip(), strip) << "the strip stays until the next guest";
    EXPECT_EQ(room->callSource(), nullptr);

    // Nothing is drawn for a box without a source (nor for a shut-down one),
    // and the guest's texture, which may go with it, is read no more.
    CallPreviewBox::drawAll(4);
    EXPECT_EQ(box->picture()->currentWant().texture, 0u);
    box->picture()->setTextures(0, 0);
    CallPreviewBox::drawAll(5);
    EXPECT_EQ(box->picture()->firstTexture(), 0);
}

TEST_F(CallPreviewBoxRoomTest, AShutDownSourceStillAttachedIsNotDrawn)
{
    CallSource* source = makeSource();
    source->texture = 9;
    box->picture()->setTextures(0, 0);
    // Shut down behind the room's back: the box still holds it.
    box->attachCallSource(source);
    QObject::disconnect(source, nullptr, room, nullptr);
    source->shutdown();
    ASSERT_EQ(box->source(), source);
    CallPreviewBox::drawAll(5);
    EXPECT_EQ(box->picture()->firstTexture(), 0);
}

} // namespace
