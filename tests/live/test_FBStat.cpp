// The audience statistics against a local stand-in for the Graph API:
// counters arrive, the signal fires, a stop ends polling, failed, malformed
// and slow replies keep the last counters.
#include "live/Comments.h"
#include "live/FBStat.h"
#include "live/LiveStatRequests.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "tests/support/EventWait.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneTestEngine.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <optional>

namespace {

// The reply of the stand-in: live views, the reaction totals and the
// comment total of the live video "777".
struct Service
{
    int views = 0;
    // A reaction type that has no entry here is answered with 0, because `QMap::value()` falls
    // back to a default-built int.
    QMap<QString, int> reactions;
    int comments = 0;
    // Answers of every kind from now on: 0 good, else the HTTP status.
    int status = 200;
    // A null array means no override. An array that is empty but not null would still be sent as
    // the body, so going back to normal replies takes `QByteArray()`.
    QByteArray bodyOverride;
    int delayMs = 0;

    // Builds the reply from the fields as they stand when the request comes in, so a test can
    // change a field while polling runs and see it in a later reply. An unknown path ends as 404,
    // whatever `status` says.
    LocalHttpServer::Reply answer(const QUrl& target) const
    {
        LocalHttpServer::Reply r;
        r.status = status;
        r.delayMs = delayMs;
        // The override comes before the path is looked at, so the viewers, reactions and comments
        // requests all get the same body, status and delay.
        if (!bodyOverride.isNull()) {
            r.body = bodyOverride;
            return r;
        }
        const QUrlQuery q(target);
        if (target.path() == "/v/777")
            r.body = QJsonDocument(QJsonObject{{"live_views", views}}).toJson();
        else if (target.path() == "/v/777/reactions")
            r.body = total(reactions.value(q.queryItemValue("type")));
        else if (target.path() == "/v/777/comments")
            r.body = total(comments);
        else
            r.status = 404;
        return r;
    }
    // Reaction and comment totals share this shape: 9 becomes {"summary": {"total_count": 9}}. The
    // viewers reply differs, with its number at the top level.
    static QByteArray total(int n)
    {
        return QJsonDocument(QJsonObject{{"summary", QJsonObject{{"total_count", n}}}}).toJson();
    }
};

// Runs a real `FBStat` against the local server with shortened delays. Tests steer it through
// `service`, which the server's handler reads for each request, and watch it through `announced`,
// the counters and the server's list of requests.
class FBStatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settingsPath = getSettingsDir() + "/mixer.ini";
        // The old file goes before anything is written, so settings left by an earlier test cannot
        // reach this one.
        QFile::remove(settingsPath);
        SettingsManager::setGlobalSettingsFilePath(settingsPath);
        ASSERT_TRUE(server.start());
        server.setHandler([this](const QUrl& t) { return service.answer(t); });
        // The root is in the settings before a test calls `start()`. A test may still replace it
        // after this point, as the one with the plain http root does.
        SettingsManager("LiveStat").setValue("GraphApiRoot", server.url("/v"));
        stat.reset(new FBStat);
        FBStat::Timing t;
        // The short delays let several polling rounds fit into a test. `requestTimeout` has to
        // stay above the 300 used as a slow reply in the stop test and below the 1500 used as a
        // reply that comes too late.
        t.firstViewers = 20;
        t.firstReactions = 20;
        t.firstComments = 40;
        t.viewersAfterReply = 150;
        t.reactionsEvery = 150;
        t.commentsAfterReply = 150;
        t.requestTimeout = 1000;
        stat->setTiming(t);
        // Counts each emission of the signal. The lambda holds `this`, so the connection must not
        // outlive the fixture; it ends when `stat` is destroyed.
        QObject::connect(stat.get(), &LiveStat::newLiveStat, [this] { announced++; });
    }
    void TearDown() override
    {
        // The statistics object goes first, while the server, the service and the counter that its
        // signal handler changes still exist.
        stat.reset();
        QFile::remove(settingsPath);
    }

    bool waitFor(const std::function<bool()>& done, int ms = 5000)
    {
        return EventWait::spinUntil(done, TestEnv::scaledMs(ms));
    }

    SceneTestEngine engine;
    QString settingsPath;
    Service service;
    LocalHttpServer server;
    std::unique_ptr<FBStat> stat;
    int announced = 0;
};

} // namespace

// The builders take a root with or without a trailing slash: ".../base/" and "123" meet with one
// slash, and the comments page root without a slash gets one added.
TEST(LiveStatRequests, AddressesAreBuiltFromCheckedParts)
{
    const QString root = "https://graph.example.test/base/";
    EXPECT_EQ(LiveStatRequests::viewersUrl(root, "123_a", "T0k").toString(),
              "https://graph.example.test/base/123_a?fields=live_views&access_token=T0k");
    EXPECT_EQ(LiveStatRequests::reactionsUrl(root, "123", "LOVE", "T").toString(),
              "https://graph.example.test/base/123/reactions?type=LOVE&summary=total_count&access_token=T");
    EXPECT_EQ(LiveStatRequests::commentsUrl(root, "123", "T").toString(),
              "https://graph.example.test/base/123/comments?summary=total_count&limit=0&access_token=T");
    EXPECT_EQ(LiveStatRequests::commentsPageUrl("https://pages.example.test", "9", "T").toString(),
              "https://pages.example.test/comments/fbcomments.html?live_id=9&auth_token=T");
    // A token with query characters stays one value and arrives as given.
    const QUrl withSigns = LiveStatRequests::viewersUrl(root, "1", "a+b c%2&fields=x");
    // The token holds "&fields=x". Left unescaped, it would end the token early and add a second
    // `fields` value, which is why all values of `fields` are compared and not just the first.
    const QUrlQuery q(withSigns);
    EXPECT_EQ(q.queryItemValue("access_token", QUrl::FullyDecoded), "a+b c%2&fields=x");
    EXPECT_EQ(q.allQueryItemValues("fields"), QStringList{"live_views"});
    // `QUrlQuery` leaves a plus sign as it is, so the check on the decoded value would pass even
    // with a bare "+", which many servers read as a space. The encoded text settles it: "+" is
    // %2B, the space %20, "%" %25, "&" %26 and "=" %3D.
    EXPECT_TRUE(withSigns.toString(QUrl::FullyEncoded).endsWith("access_token=a%2Bb%20c%252%26fields%3Dx"))
        << withSigns.toString(QUrl::FullyEncoded).toStdString();

    // Live ids that would change the request are refused.
    for (const char* id : {"", "1 2", "../me", "1?fields=x", "1&a=b", "1/comments", "%2e%2e", "x#y"})
        EXPECT_TRUE(LiveStatRequests::viewersUrl(root, id, "T").isEmpty()) << id;

    struct RootCase { const char* root; bool usable; };
    const RootCase roots[] = {{"https://graph.example.test", true},   {"http://127.0.0.1:8080/v", true},
                              {"http://localhost:81", true},         {"http://[::1]:81", true},
                              {"http://graph.example.test", false},  {"http://10.0.0.1", false},
                              {"ftp://127.0.0.1", false},            {"https://u:p@graph.example.test", false},
                              {"https://graph.example.test/?a=1", false}, {"graph.example.test", false},
                              {"", false}};
    for (const RootCase& c : roots)
        EXPECT_EQ(LiveStatRequests::isUsableRoot(QUrl(c.root)), c.usable) << c.root;
    // The live id "1" is fine here, so the empty address comes from the root: the builder applies
    // the root check itself and does not rely on its caller.
    EXPECT_TRUE(LiveStatRequests::viewersUrl("http://example.test", "1", "T").isEmpty());

    // The logged form drops the token but keeps the live id, so a log line can still be matched to
    // its broadcast.
    const QString logged = LiveStatRequests::forLog(LiveStatRequests::commentsPageUrl(root, "9", "SECRET1"));
    EXPECT_FALSE(logged.contains("SECRET1")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("live_id=9")) << logged.toStdString();
}

TEST(LiveStatRequests, RepliesGiveACountOnlyWhenTheyCarryOne)
{
    // `viewers` picks the reader: true for `viewersCount`, false for `totalCount`. `count` is 0 in
    // the failing rows, so only `ok` tells a real zero, as in {"live_views": 0}, from a reply
    // without a number.
    struct Case { const char* body; bool viewers; int count; bool ok; };
    const Case cases[] = {
        {R"({"live_views": 42, "id": "1"})", true, 42, true},
        {R"({"live_views": 0})", true, 0, true},
        {R"({"error": {"message": "Invalid OAuth access token.", "code": 190}})", true, 0, false},
        {R"({"live_views": "42"})", true, 0, false},
        {"<html>bad gateway</html>", true, 0, false},
        {"", true, 0, false},
        {R"({"data": [], "summary": {"total_count": 17}})", false, 17, true},
        {R"({"summary": {}})", false, 0, false},
        {R"({"summary": 5})", false, 0, false},
        {R"([1, 2])", false, 0, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so a reader that never writes to `ok` fails
        // the row.
        bool ok = !c.ok;
        const int n = c.viewers ? LiveStatRequests::viewersCount(c.body, &ok) : LiveStatRequests::totalCount(c.body, &ok);
        EXPECT_EQ(n, c.count) << c.body;
        EXPECT_EQ(ok, c.ok) << c.body;
    }
}

TEST_F(FBStatTest, CountersArriveAndEveryViewersReplyAnnouncesThem)
{
    service.views = 31;
    service.reactions = {{"LIKE", 5}, {"LOVE", 4}, {"HAHA", 3}, {"WOW", 2}, {"SAD", 1}, {"ANGRY", 7}};
    service.comments = 9;
    EXPECT_EQ(stat->count("EYE"), 0);
    stat->start("777", "tok_1");
    EXPECT_TRUE(stat->isRunning());
    EXPECT_EQ(engine.manager.getLiveToken(), "tok_1");

    ASSERT_TRUE(waitFor([&] { return stat->count("COMMENTS") == 9 && stat->count("ANGRY") == 7 && announced >= 2; }));
    const QMap<QString, int> expected{{"EYE", 31},  {"LIKE", 5}, {"LOVE", 4},  {"HAHA", 3},
                                      {"WOW", 2},   {"SAD", 1},  {"ANGRY", 7}, {"COMMENTS", 9}};
    // The whole map is compared, so a missing counter or an extra one fails as well as a wrong
    // number.
    EXPECT_EQ(stat->counters(), expected);

    // Every request carries the token; each reaction type is asked for.
    QStringList types;
    for (const LocalHttpServer::Request& r : server.requests()) {
        const QUrlQuery q(r.target);
        EXPECT_EQ(q.queryItemValue("access_token"), "tok_1") << r.target.toString().toStdString();
        // Polling repeats, so each type is noted once. The list is sorted afterwards because the
        // order of the requests is not part of the check.
        if (r.target.path() == "/v/777/reactions" && !types.contains(q.queryItemValue("type")))
            types << q.queryItemValue("type");
    }
    types.sort();
    EXPECT_EQ(types, (QStringList{"ANGRY", "HAHA", "LIKE", "LOVE", "SAD", "WOW"}));

    // Reaction changes reach listeners with the next viewers reply.
    service.reactions["LIKE"] = 50;
    service.views = 32;
    // Both values are waited for because they come from separate requests, and either may arrive
    // first.
    ASSERT_TRUE(waitFor([&] { return stat->count("LIKE") == 50 && stat->count("EYE") == 32; }));
}

TEST_F(FBStatTest, NoneOrABadLiveIdStartsNothing)
{
    // A token set beforehand shows that a refused start leaves the manager alone: "tok_2" must not
    // replace it.
    engine.manager.setLiveToken("earlier");
    for (const char* id : {"NONE", "1&fields=x", "../1"}) {
        stat->start(id, "tok_2");
        EXPECT_FALSE(stat->isRunning()) << id;
    }
    // The longest first delay is 40, so 300 is ample time for a request to show up if one had been
    // scheduled.
    EventWait::spin(TestEnv::scaledMs(300));
    EXPECT_EQ(server.requests().size(), 0);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(engine.manager.getLiveToken(), "earlier");
    stat->showCommentsBlock();
    EXPECT_FALSE(stat->commentsWindow()->isVisible());
}

TEST_F(FBStatTest, AGraphApiRootOfAnotherHostOverPlainHttpIsNotAsked)
{
    LogCapture log;
    SettingsManager("LiveStat").setValue("GraphApiRoot", "http://graph.example.test/v");
    stat->start("777", "tok_4");
    // Long enough for several rounds at intervals of 150, yet the message about the root may
    // appear only once.
    EventWait::spin(TestEnv::scaledMs(500));
    // Unlike a bad live id, an unusable root does not keep the object from running; it just gets
    // no counters.
    EXPECT_TRUE(stat->isRunning());
    EXPECT_EQ(log.linesStartingWith("FB STAT: the Graph API root is not a usable address").size(), 1);
    EXPECT_TRUE(stat->counters().isEmpty());
}

TEST_F(FBStatTest, StopEndsPollingEvenWithRepliesUnderWay)
{
    service.views = 5;
    stat->start("777", "tok_3");
    ASSERT_TRUE(waitFor([&] { return announced >= 1; }));
    // The next replies are slow: the stop comes while they are under way.
    service.delayMs = 300;
    ASSERT_TRUE(waitFor([&] { return server.count("/v/777") >= 2; }));
    const int before = announced;
    stat->stop();
    // Checked without running the event loop in between, so the announcement and the clearing of
    // the counters have to happen inside `stop()` itself.
    EXPECT_EQ(announced, before + 1);
    EXPECT_TRUE(stat->counters().isEmpty());
    EXPECT_FALSE(stat->isRunning());
    EXPECT_TRUE(engine.manager.getLiveToken().isEmpty());

    // A request written just before the stop may still reach the server;
    // only new ones count.
    EventWait::spin(TestEnv::scaledMs(200));
    server.clear();
    // Covers the 300 delay of a reply still under way and several intervals of 150. A late reply
    // that was still taken in would show in the counters or in `announced`, a surviving timer in
    // the requests.
    EventWait::spin(TestEnv::scaledMs(800));
    EXPECT_EQ(server.requests().size(), 0);
    EXPECT_EQ(announced, before + 1);
    EXPECT_TRUE(stat->counters().isEmpty());

    stat->stop(); // a second stop announces nothing
    EXPECT_EQ(announced, before + 1);
}

TEST_F(FBStatTest, FailedMalformedAndSlowRepliesKeepTheLastCounters)
{
    service.views = 12;
    service.reactions = {{"LIKE", 3}};
    service.comments = 4;
    // Held in an optional so that each case can begin with a fresh capture.
    std::optional<LogCapture> log;
    log.emplace();
    stat->start("777", "SECRET_TOKEN_9");
    ASSERT_TRUE(waitFor([&] { return stat->count("EYE") == 12 && stat->count("LIKE") == 3 && stat->count("COMMENTS") == 4; }));

    // `logLine` is the beginning of the one message expected. In the last row the body is good and
    // just comes too late, so a viewers count of 99 would mean the late reply was used.
    struct Case { const char* what; int status; QByteArray body; int delayMs; const char* logLine; };
    const Case cases[] = {
        {"error status", 500, R"({"error": {"message": "x"}})", 0, "FB STAT VIEWERS REQUEST FAILED"},
        {"service error object", 200, R"({"error": {"code": 190}})", 0, "FB STAT VIEWERS REPLY NOT UNDERSTOOD"},
        {"not JSON", 200, "<html>", 0, "FB STAT VIEWERS REPLY NOT UNDERSTOOD"},
        {"slower than the time-out", 200, R"({"live_views": 99})", 1500, "FB STAT VIEWERS REQUEST FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.status = c.status;
        service.bodyOverride = c.body;
        service.delayMs = c.delayMs;
        const int seen = server.count("/v/777");
        const int announcedBefore = announced;
        // Several failed rounds: the counters stay, polling goes on, one log line.
        ASSERT_TRUE(waitFor([&] { return server.count("/v/777") >= seen + 3 && announced >= announcedBefore + 2; }, 15000));
        EXPECT_EQ(stat->count("EYE"), 12);
        EXPECT_EQ(stat->count("LIKE"), 3);
        EXPECT_EQ(stat->count("COMMENTS"), 4);
        EXPECT_EQ(log->linesStartingWith(c.logLine).size(), 1) << log->lines().join("\n").toStdString();

        // A good reply in between, so that the next failure is logged again.
        service.status = 200;
        service.bodyOverride = QByteArray();
        service.delayMs = 0;
        // The failed rounds left 12 standing, so waiting for 12 would succeed at once. Going to 13
        // proves that a good reply was read; the step back to 12 restores the value the next case
        // expects.
        service.views++;
        const int expected = service.views;
        ASSERT_TRUE(waitFor([&] { return stat->count("EYE") == expected; }));
        service.views = 12;
        ASSERT_TRUE(waitFor([&] { return stat->count("EYE") == 12; }));
        for (const QString& line : log->lines())
            EXPECT_FALSE(line.contains("SECRET_TOKEN_9")) << line.toStdString();
        // Two cases in a row expect the same "REPLY NOT UNDERSTOOD" line. With one capture for all
        // of them the second would count 2.
        log.reset();
        log.emplace();
    }
}

TEST_F(FBStatTest, DemonstrationFillAndItsStop)
{
    stat->doFakeStat();
    // Nothing has run the event loop yet, so the signal is emitted within the call.
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(stat->isRunning());
    EXPECT_EQ(stat->liveId(), "fake_live_id");
    const QMap<QString, int> demo{{"EYE", 1200}, {"LIKE", 5632}, {"LOVE", 180}, {"HAHA", 12300},
                                  {"WOW", 78},   {"SAD", 22},    {"ANGRY", 1},  {"COMMENTS", 240}};
    EXPECT_EQ(stat->counters(), demo);
    EventWait::spin(TestEnv::scaledMs(200));
    EXPECT_EQ(server.requests().size(), 0); // no polling in the demonstration

    stat->stop();
    EXPECT_EQ(announced, 2);
    EXPECT_TRUE(stat->counters().isEmpty());

    // After a real start the demonstration keeps the real live id.
    stat->start("777", "t");
    stat->doFakeStat();
    EXPECT_EQ(stat->liveId(), "777");
    // A new object has its own default timing: 8000 here, against the 40 that `SetUp()` gave to
    // `stat`.
    EXPECT_EQ(FBStat().currentTiming().firstComments, 8000);
}
