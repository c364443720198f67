// DeckLink inputs with a stand-in driver library that reports cards and
// delivers 8-bit YUV frames and 48 kHz sound through the input callback.
#include "platform/DeckLinkRuntime.h"
#include "core/IDisplayModes.h"
#include "sources/BMDSource.h"
#include "sources/CaptureDevices.h"
#include "tests/sources/fakedecklink/FakeDeckLinkControl.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RealSourcesEngine.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToneTools.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

const uint32_t kHD720 = dl::fourCC('h', 'p', '5', '0');
const uint32_t kHD1080 = dl::fourCC('H', 'i', '5', '0');

class BMDSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runtime = DeckLinkRuntime::open(ZV_FAKE_DECKLINK_FILE);
        ASSERT_TRUE(runtime->isLoaded()) << runtime->reason().toStdString();
        // What the program's own lists and makers use.
        DeckLinkRuntime::install(runtime);
        card = fakeDeckLink(ZV_FAKE_DECKLINK_FILE);
        ASSERT_NE(card, nullptr);
        card->reset();
    }
    void TearDown() override
    {
        if (card)
            EXPECT_TRUE(card->waitFor([this] { return card->inputsAlive == 0; }, 5000)) << "an input was not released";
    }

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> l(card->lock);
        return card->calls;
    }
    void clearCalls()
    {
        std::lock_guard<std::mutex> l(card->lock);
        card->calls.clear();
    }
    // The source's picture size once a frame of it has been converted.
    bool waitForSize(BMDSource& src, int w, int h)
    {
        return EventWait::spinUntil([&] {
            card->waitDelivered(1, 2000);
            return src.width == w && src.height == h;
        }, TestEnv::scaledMs(20000));
    }

    std::shared_ptr<const DeckLinkRuntime> runtime;
    FakeDeckLinkControl* card = nullptr;
};

} // namespace

TEST_F(BMDSourceTest, CardsAreListedUnderTheirIndexAndOnlyTheExactNameCaptures)
{
    card->devices = {{"Unreadable", false, true},
                     {"DeckLink Mini Recorder", true, true},
                     {"DeckLink Mini Monitor", true, false}, // output only: cannot be opened
                     {"DeckLink Duo (2)", true, true},
                     {"Blackmagic DeckLink Studio", true, true}};
    QStringList list;
    BMDSource::enumerateDevices(list);
    EXPECT_EQ(list, QStringList({"BlackMagic #1: DeckLink Mini Recorder#msp#UNDEFINED",
                                 "BlackMagic #2: DeckLink Duo (2)#msp#UNDEFINED",
                                 "BlackMagic #3: Blackmagic DeckLink Studio#msp#UNDEFINED"}));
    // The program's camera list carries them.
    const QStringList cameras = getVideoCaptureDevices();
    for (const QString& entry : list)
        EXPECT_TRUE(cameras.contains(entry)) << entry.toStdString();
    EXPECT_TRUE(card->waitFor([this] { return card->inputsAlive == 0; }));

    LogCapture quiet;
    struct Case
    {
        const char* name;
        bool captures;
    } cases[] = {
        {"BlackMagic #2: DeckLink Duo (2)", true},
        {"BlackMagic #1: DeckLink Duo (2)", false},
        {"BlackMagic #2: DeckLink Duo", false},
        // Only the requested name loses "Blackmagic ": a display name holding it never matches.
        {"BlackMagic #3: Blackmagic DeckLink Studio", false},
        {"BlackMagic #3: DeckLink Studio", false},
        {"BlackMagic #2: DeckLink Mini Monitor", false},
    };
    for (const Case& c : cases) {
        BMDSource src(c.name);
        EXPECT_EQ(src.isCapturing(), c.captures) << c.name;
        EXPECT_TRUE(src.isDeckLink);
        EXPECT_EQ(src.getTitle(), QString(c.name).remove("Blackmagic ")) << c.name;
        EXPECT_EQ(src.modeList().isEmpty(), !c.captures) << c.name;
        src.shutdown();
    }
}

TEST_F(BMDSourceTest, NoDriverListsNothingAndSaysWhy)
{
    const QString missing = TestEnv::home() + "/no-driver/libDeckLinkAPI.so";
    std::shared_ptr<const DeckLinkRuntime> absent = DeckLinkRuntime::open(missing);
    EXPECT_FALSE(absent->isLoaded());
    EXPECT_TRUE(absent->reason().contains(missing)) << absent->reason().toStdString();
    LogCapture log;
    QStringList list {"kept"};
    BMDSource::enumerateDevices(list, absent);
    EXPECT_EQ(list, QStringList({"kept"}));
    EXPECT_EQ(log.linesStartingWith("DeckLink inputs not listed").size(), 1);

    // A library that opens but is no DeckLink driver (or one too old).
    std::shared_ptr<const DeckLinkRuntime> foreign = DeckLinkRuntime::open("libz.so.1");
    EXPECT_FALSE(foreign->isLoaded());
    EXPECT_TRUE(foreign->reason().contains("lacks CreateDeckLinkIteratorInstance_0004")) << foreign->reason().toStdString();
    EXPECT_EQ(foreign->createIterator(), nullptr);

    BMDSource src("BlackMagic #1: DeckLink Mini Recorder", nullptr, absent);
    EXPECT_FALSE(src.isCapturing());
    EXPECT_FALSE(src.setMode(BMDSource::kAutoMode));
    int w = -1, h = -1;
    EXPECT_FALSE(src.draw(1, &w, &h));
}

TEST_F(BMDSourceTest, CaptureStartsWithDetectionAndFollowsModeChanges)
{
    card->devices = {{"DeckLink Mini Recorder", true, true}};
    LogCapture log;
    BMDSource src("BlackMagic #1: DeckLink Mini Recorder");
    ASSERT_TRUE(src.isCapturing());
    EXPECT_EQ(src.modeList(), QStringList({"-- AUTO --", "NTSC", "HD 720p 50", "HD 1080i 50"}));
    // The camera settings dialog reaches the modes through the engine's view of a card.
    VideoSource* asVideo = &src;
    ASSERT_TRUE(asVideo->isDeckLink);
    IDisplayModes* modes = dynamic_cast<IDisplayModes*>(asVideo);
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->getModeList(), src.modeList());
    EXPECT_EQ(calls(), std::vector<std::string>({"SetCallback", "EnableVideoInput ntsc 2vuy 1",
                                                 "EnableAudioInput 48000 16 2", "StartStreams"}));
    EXPECT_EQ(log.linesStartingWith("BMD Enable Video Input: true").size(), 1);
    EXPECT_EQ(log.linesStartingWith("BMD Enable Audio Input: true").size(), 1);
    ASSERT_TRUE(waitForSize(src, 720, 486));

    // A mode chosen by hand: no detection. The old picture stays until the
    // first frame of the new mode.
    card->setHold(true);
    clearCalls();
    ASSERT_TRUE(src.setMode("HD 720p 50"));
    EXPECT_EQ(calls(), std::vector<std::string>({"PauseStreams", "EnableVideoInput hp50 2vuy 0", "FlushStreams",
                                                 "StartStreams"}));
    EXPECT_EQ(QSize(src.width, src.height), QSize(720, 486));
    card->setHold(false);
    ASSERT_TRUE(waitForSize(src, 1280, 720));

    EXPECT_FALSE(src.setMode("HD 2160p 50"));

    // Back to automatic: NTSC with detection; the card then follows the
    // signal, here 1080i, and keeps detecting.
    {
        std::lock_guard<std::mutex> l(card->lock);
        card->signalMode = kHD1080;
    }
    clearCalls();
    ASSERT_TRUE(src.setMode(BMDSource::kAutoMode));
    ASSERT_TRUE(waitForSize(src, 1920, 1080));
    const std::vector<std::string> seen = calls();
    const std::vector<std::string> expected = {"PauseStreams", "EnableVideoInput ntsc 2vuy 1", "FlushStreams",
                                               "StartStreams", "StopStreams", "EnableVideoInput Hi50 2vuy 1",
                                               "StartStreams"};
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + long(expected.size())), expected);
    {
        std::lock_guard<std::mutex> l(card->lock);
        EXPECT_EQ(card->enabledMode, kHD1080);
        EXPECT_EQ(card->enabledFlags, dl::kInputEnableFormatDetection);
        EXPECT_EQ(card->formatChanges, 1);
    }

    clearCalls();
    src.shutdown();
    EXPECT_FALSE(src.isCapturing());
    EXPECT_EQ(calls(), std::vector<std::string>({"StopStreams", "DisableVideoInput", "DisableAudioInput",
                                                 "SetCallback(null)"}));
    EXPECT_EQ(log.linesStartingWith("BMD SHUTDOWN").size(), 1);
    std::lock_guard<std::mutex> l(card->lock);
    EXPECT_EQ(card->callbackRefs, 0);
}

// Frames that do not add up are dropped before the converter reads them; the
// stand-in allocates exactly the bytes each frame has, so a read past them
// shows in the sanitizer build.
TEST_F(BMDSourceTest, FramesThatDoNotAddUpAreDropped)
{
    card->devices = {{"DeckLink Mini Recorder", true, true}};
    LogCapture quiet;
    BMDSource src("BlackMagic #1: DeckLink Mini Recorder");
    ASSERT_TRUE(waitForSize(src, 720, 486));
    const uint32_t v210 = dl::fourCC('v', '2', '1', '0');
    const FakeDeckLinkControl::BadFrame cases[] = {
        // width, height, row bytes, format, bytes, null bytes, sound frames, null sound
        {720, 486, 720 * 2 - 4, dl::kPixelFormat8BitYUV, size_t(720 * 2 - 4) * 486, false, 0, false},
        {720, 486, 0, dl::kPixelFormat8BitYUV, 16, false, 0, false},
        {0, 486, 1440, dl::kPixelFormat8BitYUV, 1440 * 486, false, 0, false},
        {720, -486, 1440, dl::kPixelFormat8BitYUV, 1440, false, 0, false},
        {1L << 40, 2, 1L << 41, dl::kPixelFormat8BitYUV, 16, false, 0, false},
        {720, 486, 1920, v210, 1920 * 486, false, 0, false},
        {720, 486, 1440, dl::kPixelFormat8BitYUV, 1440 * 486, true, 0, false},
    };
    quint64 dropped = 0;
    for (const auto& c : cases) {
        card->setHold(true);
        {
            std::lock_guard<std::mutex> l(card->lock);
            card->bad.push_back(c);
        }
        card->setHold(false);
        ASSERT_TRUE(card->waitFor([this] { return card->bad.empty(); }));
        ASSERT_TRUE(card->waitDelivered(1));
        EXPECT_EQ(src.droppedFrames(), ++dropped) << c.width << "x" << c.height << " rows " << c.rowBytes;
        EXPECT_EQ(QSize(src.width, src.height), QSize(720, 486));
    }
    // Sound packets: too long, or without bytes (each with a good picture).
    const FakeDeckLinkControl::BadFrame sounds[] = {
        {720, 486, 1440, dl::kPixelFormat8BitYUV, 1440 * 486, false, 480000, false},
        {720, 486, 1440, dl::kPixelFormat8BitYUV, 1440 * 486, false, -5, false},
        {720, 486, 1440, dl::kPixelFormat8BitYUV, 1440 * 486, false, 1920, true},
    };
    for (const auto& c : sounds) {
        {
            std::lock_guard<std::mutex> l(card->lock);
            card->bad.push_back(c);
        }
        ASSERT_TRUE(card->waitFor([this] { return card->bad.empty(); }));
        ASSERT_TRUE(card->waitDelivered(1));
        EXPECT_EQ(src.droppedFrames(), ++dropped) << c.audioFrames;
    }
    src.shutdown();
}

// Through the program's device list, registry and compositor: the card's
// pictures reach a slot and its 48 kHz sound the mix at 44.1 kHz, same pitch.
TEST_F(BMDSourceTest, PicturesAndSoundReachTheProgramme)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display";
    card->devices = {{"DeckLink Mini Recorder", true, true}};
    {
        std::lock_guard<std::mutex> l(card->lock);
        card->noSignal = true;
        card->toneHz = 1000;
        card->toneAmplitude = 9000;
    }
    LogCapture quiet;
    const QStringList cameras = getVideoCaptureDevices();
    const QString entry = "BlackMagic #1: DeckLink Mini Recorder#msp#UNDEFINED";
    ASSERT_TRUE(cameras.contains(entry));

    RealSourcesEngine engine;
    SceneSlot* slot = engine.oneSlotOnAir();
    ASSERT_NE(slot, nullptr);
    slot->insertSource("CAM", entry, QVariant());
    auto* src = qobject_cast<BMDSource*>(engine.manager.findSource(entry));
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(src->isCapturing());
    ASSERT_TRUE(engine.startComposing());

    // No signal: the no-signal picture, its struck-through ring on dark blue.
    ASSERT_TRUE(waitForSize(*src, 720, 486));
    engine.nextPictures(3);
    QImage programme = engine.nextPictures(1);
    ASSERT_FALSE(programme.isNull());
    const QRgb corner = programme.pixel(3, 3);
    EXPECT_NEAR(qRed(corner), 16, 12);
    EXPECT_NEAR(qBlue(corner), 74, 12);
    EXPECT_GT(qGray(programme.pixel(programme.width() / 2, programme.height() / 2)), 180);

    // The signal: Y 81, Cb 90, Cr 240 is about R 255, G 0, B 0 in BT.601.
    {
        std::lock_guard<std::mutex> l(card->lock);
        card->noSignal = false;
        card->y = 81;
        card->cb = 90;
        card->cr = 240;
    }
    ASSERT_TRUE(card->waitDelivered(3));
    engine.nextPictures(3);
    programme = engine.nextPictures(1);
    const QRgb centre = programme.pixel(programme.width() / 2, programme.height() / 2);
    EXPECT_GT(qRed(centre), 235);
    EXPECT_LT(qGreen(centre), 20);
    EXPECT_LT(qBlue(centre), 20);

    engine.tap->takeSound();
    ASSERT_TRUE(EventWait::spinUntil([&] { return engine.tap->soundFrames() >= 22050; }, TestEnv::scaledMs(20000)));
    const std::vector<int16_t> mixed = engine.tap->takeSound();
    const int frames = int(mixed.size() / 2);
    const int16_t* tail = mixed.data() + (frames - 8820) * 2;
    EXPECT_NEAR(ToneTools::dominantFrequency(tail, 8820), 1000, 10);
    // The card paces its sound itself: a window may hold a chunk it was late with.
    EXPECT_NEAR(ToneTools::bestToneAmplitude(mixed, 1000), 9000, 900);
    EXPECT_NEAR(ToneTools::toneAmplitude(tail, 8820, 1000, 1), ToneTools::toneAmplitude(tail, 8820, 1000, 0), 50);

    // A mode change in the running engine.
    ASSERT_TRUE(src->setMode("HD 720p 50"));
    ASSERT_TRUE(waitForSize(*src, 1280, 720));
    programme = engine.nextPictures(3);
    EXPECT_GT(qRed(programme.pixel(programme.width() / 2, programme.height() / 2)), 235);

    engine.manager.delSource(entry);
    EXPECT_FALSE(src->isCapturing());
}
