// The YouTube statistics against a local stand-in for the Data API and the
// token endpoint, with the refresh token and client secret in a private
// secret store: counters and the chat arrive, a refused token is renewed
// once, a failed renewal stops cleanly, a stop ends polling.
#include "live/StreamKeyStore.h"
#include "live/YTStat.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "tests/support/EventWait.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneTestEngine.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestSecretService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <qt5keychain/keychain.h>

namespace {

// Differs from the "tok_1" the tests start with, so the token in a recorded request shows whether
// it was sent before or after a renewal.
const char* const freshToken = "fresh_tok_9";

// The stand-in: video "vid_1" with its viewers and chat, the broadcast's
// chat count, and a token endpoint that hands out `freshToken`.
struct Service
{
    // The fields are read again for each request, so a test can change them while polling runs and
    // the next reply carries the new values.
    int viewers = 31;
    QString chatId = "chat_A";
    int chatCount = 12;
    // Replies keep their normal status but carry an empty "items" array, for the video and the
    // broadcast request alike.
    bool emptyItems = false;
    // Video requests with a token other than this one get 401 (empty: any).
    QString acceptedToken;
    int tokenStatus = 200;
    QByteArray tokenBody = QJsonDocument(QJsonObject{{"access_token", freshToken}, {"expires_in", 3599}}).toJson();
    // Holds back the token reply only; video and broadcast replies are not delayed.
    int tokenDelayMs = 0;

    // Picks the reply by path alone. The method is not checked here, so a test that cares about
    // POST looks at the recorded request; an unknown path gets 404.
    LocalHttpServer::Reply answer(const QUrl& target) const
    {
        LocalHttpServer::Reply r;
        const QUrlQuery q(target);
        const auto items = [this](const QJsonObject& item) {
            return QJsonDocument(QJsonObject{{"items", emptyItems ? QJsonArray() : QJsonArray{item}}}).toJson();
        };
        if (target.path() == "/yt/videos") {
            // Only the video path checks the token. A broadcast request is answered whatever token
            // it carries, so a refusal always starts from the video poll.
            if (!acceptedToken.isEmpty() && q.queryItemValue("access_token") != acceptedToken) {
                r.status = 401;
                r.body = R"({"error": {"code": 401, "message": "Invalid Credentials"}})";
                return r;
            }
            // The counts go out as JSON strings, 31 as "31", the way the Data API sends them, so
            // the reader has to convert them.
            QJsonObject details{{"concurrentViewers", QString::number(viewers)}};
            // With no chat the key is left out altogether instead of being sent as an empty
            // string.
            if (!chatId.isEmpty())
                details["activeLiveChatId"] = chatId;
            r.body = items(QJsonObject{{"id", "vid_1"}, {"liveStreamingDetails", details}});
        } else if (target.path() == "/yt/liveBroadcasts") {
            r.body = items(QJsonObject{{"statistics", QJsonObject{{"totalChatCount", QString::number(chatCount)}}}});
        } else if (target.path() == "/token") {
            r.status = tokenStatus;
            r.body = tokenBody;
            r.delayMs = tokenDelayMs;
        } else {
            r.status = 404;
        }
        return r;
    }
};

// Writes (or, with an empty text, deletes) an entry of the secret store.
bool storeSecret(const char* key, const QString& text)
{
    // Both flags are set by the finished handler below: `done` ends the wait, `ok` is the result.
    // A job that does not finish in time leaves `ok` false.
    bool done = false;
    bool ok = false;
    QKeychain::Job* job = nullptr;
    if (text.isEmpty()) {
        auto* del = new QKeychain::DeletePasswordJob(StreamKeyStore::serviceName());
        job = del;
    } else {
        auto* write = new QKeychain::WritePasswordJob(StreamKeyStore::serviceName());
        write->setTextData(text);
        job = write;
    }
    // The job deletes itself after it has finished, so nothing below may touch the pointer once
    // the wait is over.
    job->setAutoDelete(true);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, [&](QKeychain::Job* j) {
        // Deleting an entry that is not there counts as success, because the wanted state is
        // reached. The same error on a write is still a failure.
        ok = j->error() == QKeychain::NoError || (text.isEmpty() && j->error() == QKeychain::EntryNotFound);
        done = true;
    });
    job->start();
    // The job reports through the event loop, so the wait has to keep events running; a blocking
    // wait would never see the signal.
    EventWait::spinUntil([&] { return done; }, TestEnv::scaledMs(10000));
    return ok;
}

// Gives each test its own server, settings file and YTStat, while the secret service is shared by
// the whole program. Tests steer the replies through `service`, then judge the outcome by the
// counters, the recorded requests, the announcements and the log.
class YTStatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Before anything in this program reaches the session bus.
        // Kept for the whole program (it never returns from main).
        static TestSecretService* secrets = [] {
            // Started once, by the first test that gets here. A failed start only logs a warning;
            // the assertions on storeSecret() below are what can end the test.
            static TestSecretService s;
            if (!s.start())
                qWarning() << "no test secret service:" << s.error();
            return &s;
        }();
        (void)secrets;
        settingsPath = getSettingsDir() + "/mixer.ini";
        // Values left by an earlier test must not leak in, and the path has to be set before the
        // first SettingsManager below writes to it.
        QFile::remove(settingsPath);
        SettingsManager::setGlobalSettingsFilePath(settingsPath);
        ASSERT_TRUE(server.start());
        // The handler calls into `service` on each request instead of copying it, which is what
        // lets a running test change the replies.
        server.setHandler([this](const QUrl& t) { return service.answer(t); });
        // The server must already be started here, because its address goes into the settings. The
        // "/yt" root gives the "/yt/videos" and "/yt/liveBroadcasts" paths that Service::answer()
        // matches.
        SettingsManager("YTStat").setValue("ApiRoot", server.url("/yt"));
        SettingsManager("YTStat").setValue("TokenEndpoint", server.url("/token"));
        SettingsManager("YTStat").setValue("ClientId", "cid-42.apps.example");
        // The value holds "+", "&" and "=", which would damage the renewal form if they were sent
        // unescaped. It is stored anew for each test because one test deletes it.
        ASSERT_TRUE(storeSecret(YTStat::refreshTokenKey(), "1//refresh+R&t=x"))
            << "the private secret store did not take the refresh token";
        ASSERT_TRUE(storeSecret(YTStat::clientSecretKey(), "Sek7cxq0Ygt7wxh8Cjd4bdc3"));
        stat.reset(new YTStat);
        // Short times keep the tests quick: at 150 ms between polls, a quiet spell of 600 ms spans
        // four polls, enough to expose one that should have stopped.
        YTStat::Timing t;
        t.firstVideo = 20;
        t.waitForToken = 80;
        t.pollEvery = 150;
        t.requestTimeout = 3000;
        stat->setTiming(t);
        // Keeps the chat count as it stood at each announcement, so a test can check the order of
        // values and not just the last one.
        QObject::connect(stat.get(), &LiveStat::newLiveStat, [this] {
            announced++;
            commentsSeen << stat->count("COMMENTS");
        });
    }
    void TearDown() override
    {
        // Destroying the object first ends its polling while the server and the settings are still
        // there.
        stat.reset();
        QFile::remove(settingsPath);
    }

    bool waitFor(const std::function<bool()>& done, int ms = 5000)
    {
        return EventWait::spinUntil(done, TestEnv::scaledMs(ms));
    }
    // Keeps the order of the server's own list; the renewal test relies on it to tell the first
    // video request from the later ones.
    QList<LocalHttpServer::Request> requestsTo(const QString& path) const
    {
        QList<LocalHttpServer::Request> out;
        for (const LocalHttpServer::Request& r : server.requests())
            if (r.target.path() == path)
                out << r;
        return out;
    }
    static void expectNoSecretIn(const QStringList& lines)
    {
        // Some entries are only the beginning of a secret, such as "1//refresh" and "Sec4ret", so
        // a line that shows a shortened secret fails too.
        for (const QString& line : lines)
            for (const char* secret : {"tok_1", freshToken, "1//refresh", "Sec4ret"})
                EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }

    // Members are destroyed in reverse order, so the engine outlives `stat`, and `service`
    // outlives the server whose handler uses it.
    SceneTestEngine engine;
    QString settingsPath;
    Service service;
    LocalHttpServer server;
    std::unique_ptr<YTStat> stat;
    int announced = 0;
    QList<int> commentsSeen;
};

} // namespace

TEST(YTStatRequests, AddressesAndFormAreBuiltFromCheckedParts)
{
    // This root ends in a slash and the fixture's does not; the expected addresses show that the
    // slash is not doubled.
    const QString root = "https://api.example.test/youtube/v3/";
    EXPECT_EQ(YTStat::videoUrl(root, "ab-C_1", "T0k").toString(),
              "https://api.example.test/youtube/v3/videos?access_token=T0k&part=liveStreamingDetails&id=ab-C_1");
    EXPECT_EQ(YTStat::broadcastUrl(root, "ab", "T").toString(),
              "https://api.example.test/youtube/v3/liveBroadcasts?access_token=T&part=statistics&id=ab");
    EXPECT_EQ(YTStat::chatPageUrl("https://pages.example.test", "c1", "T").toString(),
              "https://pages.example.test/comments/ytcomments.html?chat_id=c1&access_token=T");

    // A token with query characters stays one value.
    const QUrlQuery q(YTStat::videoUrl(root, "v", "a+b c%2&part=x"));
    // Unescaped, this token would be cut at "&" and add a second "part"; the next check therefore
    // wants exactly one "part" value.
    EXPECT_EQ(q.queryItemValue("access_token", QUrl::FullyDecoded), "a+b c%2&part=x");
    EXPECT_EQ(q.allQueryItemValues("part"), QStringList{"liveStreamingDetails"});

    // An id that is empty or holds a character with a meaning in an address yields an empty URL;
    // it is refused, not escaped.
    for (const char* id : {"", "1 2", "a&part=x", "a/b", "%2e", "x#y"})
        EXPECT_TRUE(YTStat::videoUrl(root, id, "T").isEmpty()) << id;
    // Refused roots: plain http to a named host, another scheme even on loopback, a root with user
    // name and password, and an empty one.
    for (const char* bad : {"http://api.example.test", "ftp://127.0.0.1", "https://u:p@api.example.test", ""})
        EXPECT_TRUE(YTStat::broadcastUrl(bad, "v", "T").isEmpty()) << bad;

    // The form: the four fields in order, each value arriving as given.
    const QByteArray form = YTStat::renewalBody("1//r+t&x=y", "id.apps", "s%20=");
    // "+" has to become %2B, since a form reader takes a bare "+" for a space; "&" and "=" would
    // otherwise split the value.
    EXPECT_TRUE(form.startsWith("refresh_token=1//r%2Bt%26x%3Dy&grant_type=refresh_token&client_id=id.apps&"))
        << form.toStdString();
    const QUrlQuery f(QString::fromUtf8(form));
    EXPECT_EQ(f.queryItemValue("refresh_token", QUrl::FullyDecoded), "1//r+t&x=y");
    // The text "%20" must come back as those three characters and not as a space, which needs the
    // percent sign itself to be escaped.
    EXPECT_EQ(f.queryItemValue("client_secret", QUrl::FullyDecoded), "s%20=");
}

TEST_F(YTStatTest, ViewersAndChatArriveAndTheChatCountFollows)
{
    LogCapture log;
    stat->start("vid_1", "tok_1");
    EXPECT_TRUE(stat->isRunning());
    EXPECT_EQ(engine.manager.getLiveToken(), "tok_1");

    ASSERT_TRUE(waitFor([&] { return stat->count("COMMENTS") == 12 && stat->count("EYE") == 31; }));
    EXPECT_EQ(stat->chatId(), "chat_A");
    // The video reply names the chat first (-1), the statistics bring the count.
    const int first = commentsSeen.indexOf(-1);
    ASSERT_GE(first, 0);
    // indexOf() gives -1 when no 12 follows, which is also not greater than `first`, so a missing
    // count fails as well. Seen values of -1, 12 give positions 0 and 1 and pass.
    EXPECT_GT(commentsSeen.indexOf(12, first), first);

    // Covers both kinds of request: the statistics are asked for with the video id too, not with
    // the chat id.
    for (const LocalHttpServer::Request& r : server.requests()) {
        const QUrlQuery q(r.target);
        EXPECT_EQ(q.queryItemValue("access_token"), "tok_1");
        EXPECT_EQ(q.queryItemValue("id"), "vid_1");
    }
    // Counters change with later replies, and both polls go on.
    service.viewers = 40;
    service.chatCount = 20;
    ASSERT_TRUE(waitFor([&] { return stat->count("EYE") == 40 && stat->count("COMMENTS") == 20; }));
    // These two checks also make sure that lines were captured, since the secret check passes on
    // an empty log.
    EXPECT_FALSE(log.linesStartingWith("YT STAT START: vid_1").isEmpty());
    EXPECT_FALSE(log.linesStartingWith("GET COMMENTS INFO:").isEmpty());
    expectNoSecretIn(log.lines());
}

TEST_F(YTStatTest, RepliesWithoutItemsChangeNothing)
{
    service.emptyItems = true;
    stat->start("vid_1", "tok_1");
    // A third video request shows that an empty reply does not end the polling.
    ASSERT_TRUE(waitFor([&] { return requestsTo("/yt/videos").size() >= 3; }));
    EXPECT_EQ(announced, 0);
    EXPECT_TRUE(stat->counters().isEmpty());
    // No chat known: the chat count is never asked for.
    EXPECT_EQ(server.count("/yt/liveBroadcasts"), 0);
}

TEST_F(YTStatTest, ARefusedTokenIsRenewedOnceAndTheVideoPollWaitsForIt)
{
    LogCapture log;
    service.acceptedToken = freshToken;
    // The delay is longer than two poll intervals, so a video poll that did not wait for the
    // renewal would show up as an extra request with the old token.
    service.tokenDelayMs = 400;
    stat->start("vid_1", "tok_1");
    ASSERT_TRUE(waitFor([&] { return stat->count("EYE") == 31; }));
    EXPECT_EQ(engine.manager.getLiveToken(), freshToken);

    const auto renewals = requestsTo("/token");
    // Has to be an assertion that ends the test, because first() below needs a non-empty list.
    ASSERT_EQ(renewals.size(), 1);
    const LocalHttpServer::Request& renewal = renewals.first();
    EXPECT_EQ(renewal.method, "POST");
    EXPECT_EQ(renewal.contentType, "application/x-www-form-urlencoded");
    const QUrlQuery form(QString::fromUtf8(renewal.body));
    EXPECT_EQ(form.queryItemValue("refresh_token", QUrl::FullyDecoded), "1//refresh+R&t=x");
    EXPECT_EQ(form.queryItemValue("grant_type"), "refresh_token");
    EXPECT_EQ(form.queryItemValue("client_id"), "cid-42.apps.example");
    EXPECT_EQ(form.queryItemValue("client_secret"), "Sek7cxq0Ygt7wxh8Cjd4bdc3");

    // One refused request, then nothing until the renewal answered.
    const auto videos = requestsTo("/yt/videos");
    ASSERT_GE(videos.size(), 2);
    EXPECT_EQ(QUrlQuery(videos[0].target).queryItemValue("access_token"), "tok_1");
    // Later requests must carry the new token and arrive no earlier than the delayed token reply:
    // a renewal received at 100 ms allows video requests from 500 ms on.
    for (int i = 1; i < videos.size(); ++i) {
        EXPECT_EQ(QUrlQuery(videos[i].target).queryItemValue("access_token"), freshToken);
        EXPECT_GE(videos[i].atMs, renewal.atMs + 400);
    }
    EXPECT_EQ(log.linesStartingWith("REFRESH TOKEN").size(), 1);
    expectNoSecretIn(log.lines());
}

TEST_F(YTStatTest, AFailedRenewalStopsWithOneLogLine)
{
    struct Case
    {
        const char* name;
        int tokenStatus;
        QByteArray tokenBody;
        bool refreshStored;
    };
    // The cases share one YTStat, so each also shows that it can be started again after a failed
    // renewal. The last one deletes the stored refresh token and nothing puts it back, so a case
    // that needs the token must come before it.
    const Case cases[] = {
        {"refused", 400, R"({"error": "invalid_grant"})", true},
        {"no access token", 200, R"({"token_type": "Bearer"})", true},
        {"no refresh token stored", 200, QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.acceptedToken = freshToken;
        service.tokenStatus = c.tokenStatus;
        service.tokenBody = c.tokenBody;
        if (!c.refreshStored)
            ASSERT_TRUE(storeSecret(YTStat::refreshTokenKey(), QString()));
        // Requests and announcements of the previous case are dropped, so the counts below belong
        // to this case alone.
        server.clear();
        announced = 0;
        LogCapture log;
        stat->start("vid_1", "tok_1");
        ASSERT_TRUE(waitFor([&] { return !stat->isRunning(); }));
        EXPECT_EQ(announced, 1); // the emptied counters
        EXPECT_EQ(engine.manager.getLiveToken(), "");
        const int sent = server.requests().size();
        EventWait::spin(TestEnv::scaledMs(600));
        EXPECT_EQ(server.requests().size(), sent);
        // Without a stored refresh token the renewal fails before the endpoint is contacted, so
        // the empty body of that case is never sent.
        EXPECT_EQ(requestsTo("/token").size(), c.refreshStored ? 1 : 0);
        EXPECT_EQ(log.linesStartingWith("YT STAT: TOKEN RENEWAL FAILED").size(), 1) << log.lines().join("\n").toStdString();
        expectNoSecretIn(log.lines());
    }
}

TEST_F(YTStatTest, NoneStartsNothingAndAfterStopNoRequestIsSent)
{
    LogCapture log;
    // "NONE" in place of a video id is logged like a start, but nothing runs and the token passed
    // with it is not handed to the manager.
    stat->start("NONE", "tok_1");
    EXPECT_FALSE(stat->isRunning());
    EventWait::spin(TestEnv::scaledMs(400));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(engine.manager.getLiveToken(), "");
    EXPECT_EQ(log.linesStartingWith("YT STAT START: NONE").size(), 1);

    stat->start("vid_1", "tok_1");
    // Waiting for the chat count makes sure that both polls have been answered and there are
    // counters for stop() to empty.
    ASSERT_TRUE(waitFor([&] { return stat->count("COMMENTS") == 12; }));
    announced = 0;
    stat->stop();
    EXPECT_FALSE(stat->isRunning());
    // No events are run between stop() and this check, so the announcement has to come from within
    // the call.
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(stat->counters().isEmpty());
    // Taken after stop(), so a request already received is not held against it; 700 ms then covers
    // more than four poll intervals.
    const int sent = server.requests().size();
    EventWait::spin(TestEnv::scaledMs(700));
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_EQ(announced, 1);
    stat->stop(); // a second stop changes nothing
    EXPECT_EQ(announced, 1);
}
