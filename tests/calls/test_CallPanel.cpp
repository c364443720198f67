// The process-wide call panel: finding rooms by name, the room chooser,
// the programme picture for the guests, and rooms leaving the panel when
// their guest's source shuts down.
#include "calls/CallPanel.h"
#include "calls/CallRoomSelectDialog.h"
#include "calls/CallSource.h"
#include "calls/CallWidget.h"
#include "core/SettingsManager.h"
#include "platform/PixelBuffer.h"
#include "sceneui/SceneUiShell.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingCallClient.h"
#include "tests/support/SignallingRelay.h"
#include "tests/support/TestEnv.h"

#include <QPushButton>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;

// The operator's answer to the room chooser: a room's button, or closing it.
void answerChooser(int button)
{
    SceneUiShell::Calls calls;
    calls.runDialog = [button](QDialog* dialog) {
        auto* chooser = static_cast<CallRoomSelectDialog*>(dialog);
        if (button < 0)
            return int(QDialog::Rejected);
        chooser->roomButtons().at(button)->click();
        return chooser->result();
    };
    SceneUiShell::install(calls);
}

class CallPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SettingsManager::setGlobalSettingsFilePath(TestEnv::home() + "/mixer.ini");
        ASSERT_TRUE(relay.listen());
        SettingsManager("Calls").setValue("CallServer", relay.serverUrl());
        panel = CallPanel::instance();
    }
    void TearDown() override { SceneUiShell::install(SceneUiShell::Calls()); }

    SignallingRelay relay;
    CallPanel* panel = nullptr;
};

PixelBuffer* pattern(int width, int height)
{
    PixelBuffer* b = PixelBuffer::create(width, height);
    for (size_t i = 0; i < b->dataSize(); ++i)
        b->baseAddress()[i] = uint8_t(i * 7 + 3);
    return b;
}

} // namespace

TEST_F(CallPanelTest, RoomsAreFoundByNameWithoutRoom)
{
    EXPECT_EQ(panel, CallPanel::instance());
    EXPECT_EQ(panel, CallPanel::existingInstance());
    struct Case
    {
        const char* name;
        const char* room; // null: none
    } cases[] = {
        {"B", "B"}, {"b", "B"}, {"roomB", "B"}, {"ROOMC", "C"}, {"a", "A"},
        {"Room A", nullptr}, {"", nullptr}, {"D", nullptr}, {"ROOM", nullptr},
    };
    for (const Case& c : cases) {
        CallWidget* room = panel->getCallWidgetByName(c.name);
        if (c.room) {
            ASSERT_NE(nullptr, room) << c.name;
            EXPECT_EQ(QString(c.room), room->name()) << c.name;
        } else {
            EXPECT_EQ(nullptr, room) << c.name;
        }
    }
    EXPECT_EQ(0, panel->getCallWidgetByName("A")->index());
    EXPECT_EQ(2, panel->getCallWidgetByName("C")->index());
    EXPECT_EQ(QString("Call Panel"), panel->windowTitle());
}

TEST_F(CallPanelTest, TheChooserStartsTheChosenRoomAndShowsIt)
{
    answerChooser(-1);
    EXPECT_EQ(QString(), panel->selectRoomDialog());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->shownRooms().isEmpty());

    answerChooser(1);
    EXPECT_EQ(QString("B"), panel->selectRoomDialog());
    CallWidget* b = panel->getCallWidgetByName("B");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(QList<CallWidget*>{b}, panel->shownRooms());
    ASSERT_TRUE(EventWait::spinUntil([&] { return b->state() == CallWidget::Waiting; }, kWaitMs));
    EXPECT_EQ(1, relay.rooms());

    // The level strips refresh exactly while the panel is in sight.
    EXPECT_TRUE(panel->isRefreshingLevels());
    panel->hide();
    EXPECT_FALSE(panel->isRefreshingLevels());
    panel->show();
    EXPECT_TRUE(panel->isRefreshingLevels());

    // Another room goes under it; choosing B again moves it to the end and
    // opens no second connection.
    answerChooser(0);
    EXPECT_EQ(QString("A"), panel->selectRoomDialog());
    CallWidget* a = panel->getCallWidgetByName("A");
    answerChooser(1);
    EXPECT_EQ(QString("B"), panel->selectRoomDialog());
    EXPECT_EQ((QList<CallWidget*>{a, b}), panel->shownRooms());
    ASSERT_TRUE(EventWait::spinUntil([&] { return relay.rooms() == 2; }, kWaitMs));
    EventWait::spin(200);
    EXPECT_EQ(2, relay.rooms());

    // The guest's source shuts down: the room leaves the panel, its call
    // stays connected.
    CallSource source(b->index(), "B", b->client());
    b->attachCallSource(&source);
    source.shutdown();
    EXPECT_EQ(QList<CallWidget*>{a}, panel->shownRooms());
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(nullptr, b->callSource());
    EXPECT_EQ(CallWidget::Waiting, b->state());
    EventWait::spin(200);
    EXPECT_EQ(2, relay.rooms());

    a->cancelConversation();
    b->cancelConversation();
    panel->hide();
}

TEST_F(CallPanelTest, TheProgrammePictureGoesToEveryGuestInConversation)
{
    RecordingCallClient inCall, waiting, gone;
    CallSource a(0, "A", &inCall), b(1, "B", &waiting), c(2, "C", &gone);
    a.onConversationStart();
    c.onConversationStart();
    c.shutdown();

    PixelBufferRef picture = PixelBufferRef::adopt(pattern(960, 540));
    panel->sendVideoFrame(picture.get(), 960, 540);
    int w = 0, h = 0;
    const QByteArray got = inCall.picture(&w, &h);
    ASSERT_EQ(1, inCall.pictureCount());
    EXPECT_EQ(960, w);
    EXPECT_EQ(540, h);
    ASSERT_EQ(int(picture->dataSize()), got.size());
    EXPECT_EQ(0, std::memcmp(got.constData(), picture->baseAddress(), picture->dataSize()));
    EXPECT_EQ(0, waiting.pictureCount());
    EXPECT_EQ(0, gone.pictureCount());
    EXPECT_FALSE(picture->isLocked());

    // Pictures whose claimed size disagrees with the buffer, or that do not
    // fit the panel's memory, are dropped.
    PixelBufferRef large = PixelBufferRef::adopt(pattern(2048, 1152));
    panel->sendVideoFrame(picture.get(), 1920, 1080);
    panel->sendVideoFrame(picture.get(), 960, 541);
    panel->sendVideoFrame(large.get(), 2048, 1152);
    panel->sendVideoFrame(nullptr, 960, 540);
    EXPECT_EQ(1, inCall.pictureCount());
    a.shutdown();
    b.shutdown();
}
