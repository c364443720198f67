// What the main window decides, called without a window: a Live press, the
// air statistics of a tick, the configuration document, the status after a
// connection error.
#include "app/AirStatistics.h"
#include "app/ConfigDocument.h"
#include "app/GoLive.h"
#include "live/ServicePages.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

TEST(GoLiveRules, APressStopsChoosesOrSaysWhyItCannotGoOn)
{
    // A true first argument decides alone: the press is a stop whatever the second one says. The
    // second matters only when the first is false.
    EXPECT_EQ(GoLive::beforeChoice(true, true), GoLive::Press::Stop);
    EXPECT_EQ(GoLive::beforeChoice(true, false), GoLive::Press::Stop);
    EXPECT_EQ(GoLive::beforeChoice(false, false), GoLive::Press::Nothing);
    EXPECT_EQ(GoLive::beforeChoice(false, true), GoLive::Press::Choose);

    const QString chrome = "/usr/bin/chromium";
    const struct
    {
        // The first four fields are the arguments of afterChoice in order. The rows also fix which
        // answer wins: no choice comes before everything, Direct before the other checks, and a
        // missing service before a missing browser, as the RTMPServer row that lacks both shows.
        bool chosen;
        int mode;
        bool configured;
        QString browser;
        GoLive::Press expected;
    } cases[] = {
        {false, ServicePages::Facebook, true, chrome, GoLive::Press::Nothing},
        {false, ServicePages::Direct, true, chrome, GoLive::Press::Nothing},
        // Direct Streaming needs neither a page nor a browser.
        {true, ServicePages::Direct, true, QString(), GoLive::Press::DirectWindow},
        {true, ServicePages::Facebook, false, chrome, GoLive::Press::ServiceNotSet},
        {true, ServicePages::RTMPServer, false, QString(), GoLive::Press::ServiceNotSet},
        {true, ServicePages::RTMPServer, true, QString(), GoLive::Press::NoBrowser},
        {true, ServicePages::RTMPServer, true, chrome, GoLive::Press::OpenPage},
        {true, ServicePages::Facebook, true, chrome, GoLive::Press::OpenPage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GoLive::afterChoice(c.chosen, c.mode, c.configured, c.browser), c.expected)
            << "chosen " << c.chosen << ", mode " << c.mode << ", configured " << c.configured << ", browser \""
            << c.browser.toStdString() << "\"";
}

TEST(GoLiveRules, AConnectionErrorShowsTheSessionStateOrElseTheError)
{
    // An empty second argument leaves the first as the status; otherwise the second replaces it.
    EXPECT_EQ(GoLive::errorStatus("RTMP NOT CONNECTED", ""), "RTMP NOT CONNECTED");
    EXPECT_EQ(GoLive::errorStatus("RTMP NOT CONNECTED", "SERVER CLOSED"), "SERVER CLOSED");
    EXPECT_EQ(GoLive::errorText("RTMP NOT CONNECTED"),
              "RTMP NOT CONNECTED. Please check your internet connection and try again");
}

TEST(AirStatisticsTick, RatesAndTextsOfOneTenSecondTick)
{
    const struct
    {
        // The counters are running totals, and a tick works on their growth since the previous
        // one. The second row doubles both totals and so gives the same rates as the first.
        quint64 bytes, frames, prevBytes, prevFrames;
        int audio;
        bool show;
        // Both rates are cut, not rounded: 1,280 bytes of growth make 1 kbit/s, so 1,279 make 0,
        // and 299 frames in ten seconds make 29 fps. If either rate is 0, show is false.
        int kbs, fps;
        const char* status;
        // The expected video figures fit the total rate less seven tenths of the audio rate: for
        // 128 that is 89, and 1000 - 89 = 911; for 320 it is 224, and 5000 - 224 = 4776. In the
        // 100 Kbs row only 11 would be left, so the floor of 128 applies.
        const char* tip;
    } cases[] = {
        // 1,280,000 bytes in 10 s: 1000 kbit/s of 1024 bits.
        {1280000, 300, 0, 0, 128, true, 1000, 30, "30 fps  1000 Kbs", "settings - video: 911 Kbs, audio: 128 Kbs"},
        {2560000, 600, 1280000, 300, 128, true, 1000, 30, "30 fps  1000 Kbs",
         "settings - video: 911 Kbs, audio: 128 Kbs"},
        // The video figure never goes below 128.
        {128000, 250, 0, 0, 128, true, 100, 25, "25 fps  100 Kbs", "settings - video: 128 Kbs, audio: 128 Kbs"},
        {6400000, 299, 0, 0, 320, true, 5000, 29, "29 fps  5000 Kbs", "settings - video: 4776 Kbs, audio: 320 Kbs"},
        // No new bytes, too few bytes or no new pictures: nothing shown.
        {1280000, 600, 1280000, 300, 128, false, 0, 30, "", ""},
        {1279, 300, 0, 0, 128, false, 0, 30, "", ""},
        {1280000, 300, 0, 300, 128, false, 1000, 0, "", ""},
        {1280000, 9, 0, 0, 128, false, 1000, 0, "", ""},
    };
    for (const auto& c : cases) {
        const AirStatistics s = AirStatistics::tick(c.bytes, c.frames, c.prevBytes, c.prevFrames, c.audio);
        // Names the row in a failure message, since the checks themselves show only the values.
        const std::string at = std::to_string(c.bytes) + " bytes, " + std::to_string(c.frames) + " frames";
        EXPECT_EQ(s.show, c.show) << at;
        EXPECT_EQ(s.kbs, c.kbs) << at;
        EXPECT_EQ(s.fps, c.fps) << at;
        EXPECT_EQ(s.status, c.status) << at;
        EXPECT_EQ(s.toolTip, c.tip) << at;
    }
}

TEST(ConfigDocumentRules, WrittenWithAllKeysAndReadBackWithTheLogoRule)
{
    ConfigDocument doc;
    doc.panel = QJsonObject{{"scenes", 2}};
    doc.background = "/pictures/studio.png";
    const QByteArray text = doc.toJson();
    // Keys in alphabetical order, an unset percentage as -1.
    const QJsonObject o = QJsonDocument::fromJson(text).object();
    // Only two members were set, yet all five keys are written.
    EXPECT_EQ(o.keys(), QStringList({"background", "logo", "logopercent", "logopos", "panel"}));
    // The default of 0 differs from the expected -1, so a missing or non-numeric entry would fail
    // here too.
    EXPECT_EQ(o.value("logopercent").toInt(0), -1);
    // The text is the indented form, four spaces to a level, not the compact one.
    EXPECT_TRUE(text.contains("\n    \"background\""));

    ConfigDocument back;
    QString why;
    ASSERT_TRUE(ConfigDocument::fromJson(text, &back, &why)) << why.toStdString();
    EXPECT_EQ(back.panel, doc.panel);
    EXPECT_EQ(back.background, doc.background);
    // The unset -1 survives the round trip because it is written out. A document without the key
    // reads as 0 instead, as the rows below show.
    EXPECT_EQ(back.logoPercent, -1);
    EXPECT_EQ(back.logoToShow(), "---");
    EXPECT_EQ(back.positionToShow(), "hidden");

    const struct
    {
        // For a refused text the last three fields are fillers; the loop leaves the row before it
        // compares them.
        const char* text;
        bool ok;
        const char* logo;
        const char* position;
        // The percentage is kept even when the logo is hidden: the second row shows no logo but
        // still reads 30.
        int percent;
    } cases[] = {
        {R"({"logo": "/l.png", "logopos": "TopLeft", "logopercent": 30})", true, "/l.png", "TopLeft", 30},
        // A logo without a position, or a position without a logo, is hidden.
        {R"({"logo": "/l.png", "logopercent": 30})", true, "---", "hidden", 30},
        {R"({"logopos": "TopLeft"})", true, "---", "hidden", 0},
        // An empty object is a document: empty scenes, no logo, 0 percent.
        {"{}", true, "---", "hidden", 0},
        // Not a configuration: refused with a reason.
        {"not json", false, "", "", 0},
        {"[1, 2]", false, "", "", 0},
        {"", false, "", "", 0},
        {R"({"logo": )", false, "", "", 0},
    };
    for (const auto& c : cases) {
        // A new document and reason for each row, so nothing carries over from the row before.
        ConfigDocument d;
        QString reason;
        // A wrong verdict ends the test, as the values below mean something only for an accepted
        // text.
        ASSERT_EQ(ConfigDocument::fromJson(c.text, &d, &reason), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(reason.isEmpty()) << c.text;
            continue;
        }
        EXPECT_EQ(d.logoToShow(), c.logo) << c.text;
        EXPECT_EQ(d.positionToShow(), c.position) << c.text;
        EXPECT_EQ(d.logoPercent, c.percent) << c.text;
    }
}
