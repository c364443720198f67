// The comments page in a real web view, served from a local stand-in: its
// messages reach the compositor (read back from the programme), the token
// goes only to the comments origin, and leaves with the stop.
#include "live/Comments.h"
#include "live/CommentsRequestInterceptor.h"
#include "live/CustomWebView.h"
#include "live/FBStat.h"
#include "live/WebViewInQt.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "tests/core/MainSceneTest.h"
#include "tests/support/EventWait.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WebEngineTestEnv.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <gtest/gtest.h>

namespace {

// A PNG picture, top half `top`, bottom half `bottom`, as a data URL.
QString pictureUrl(QSize size, QColor top, QColor bottom, const char* header = "data:image/png;base64,")
{
    // The whole picture gets the bottom colour first, then the upper rows are painted over: of 8
    // rows, 0 to 3 become `top`. The two colours let a test tell an upright picture from a flipped
    // one.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(bottom);
    for (int y = 0; y < size.height() / 2; ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, top);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The header is only put in front, so a caller can vary it while the picture data stays the
    // same.
    return QString(header) + QString::fromLatin1(png.toBase64());
}

QJsonObject overlay(const QString& picture, QJsonValue duration)
{
    // The duration is a JSON value and not an int, so that a test can also send a string or a
    // number far out of range.
    return QJsonObject{{"command", "overlay"}, {"picture", picture}, {"duration_sec", duration}};
}

// Makes the local server the comments origin for the length of a test. The tests then use the same
// port under the name localhost as another origin, since the host name is part of an origin.
class CommentsBridge : public MainSceneTest
{
protected:
    void SetUp() override
    {
        WebEngineTestEnv::prepare();
        // On black, a red value near 0 means that no overlay is shown; the checks for a hidden
        // overlay rely on it.
        background = Qt::black;
        MainSceneTest::SetUp();
        // A skip or a fatal failure in the base set-up ends only that function, so it has to be
        // asked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        settingsPath = getSettingsDir() + "/mixer.ini";
        // Settings left by an earlier run must not reach this one. The path is set before the
        // values below, so that they go to this file.
        QFile::remove(settingsPath);
        SettingsManager::setGlobalSettingsFilePath(settingsPath);
        ASSERT_TRUE(server.start());
        server.setHandler([this](const QUrl& t) { return page(t); });
        // The server has to be running by now, since its address goes into the settings. Graph
        // requests come to it as well, and page() answers them with 404.
        SettingsManager("LiveStat").setValue("CommentsPageRoot", server.url());
        SettingsManager("LiveStat").setValue("GraphApiRoot", server.url("/graph"));
    }
    void TearDown() override
    {
        // If the base set-up was skipped the path is still empty, and there is no file to remove.
        QFile::remove(settingsPath);
        MainSceneTest::TearDown();
    }

    LocalHttpServer::Reply page(const QUrl& target)
    {
        LocalHttpServer::Reply r;
        r.contentType = "text/html";
        // Only the path is compared: the page's address also carries the token in its query.
        if (target.path() == "/comments/fbcomments.html") {
            // The page tells its token back as a comparison only, and asks an
            // iframe of another origin what it sees.
            r.body = QString(R"(<html><body><script>
function send(o) { window.Zentrovia.sendJSONMessage_(JSON.stringify(o)); }
var token = window.Zentrovia.getAuthToken();
send({command: "log", message: "token " + (token === "tok_LIVE_1" ? "matches" : "differs")});
window.addEventListener("message", function (e) { send({command: "log", message: "frame sees " + e.data}); });
</script><iframe src="http://localhost:%1/frame.html"></iframe></body></html>)")
                         .arg(server.serverPort())
                         .toUtf8();
        } else if (target.path() == "/frame.html") {
            // typeof gives "undefined" for a name that does not exist, where using the name would
            // throw, so the frame can report in either case. The target "*" lets the message
            // through to a parent of another origin.
            r.body = "<html><body><script>parent.postMessage((typeof window.Zentrovia) + \",\" + "
                     "(typeof qt), \"*\");</script></body></html>";
        } else {
            r.status = 404;
        }
        return r;
    }

    // Looks for a whole line equal to `line`, not for a part of one, and returns as soon as it is
    // there; false once the scaled time is over.
    bool waitForLine(LogCapture& log, const QString& line, int ms = 30000)
    {
        return EventWait::spinUntil([&] { return log.lines().contains(line); }, TestEnv::scaledMs(ms));
    }
    void run(Comments* window, const QString& js)
    {
        // Returns before the script has run, so a caller has to wait for the effect, by a log line
        // or by the picture.
        window->webView()->view()->page()->runJavaScript(js);
    }
    // Halfway across but a quarter of the way down: the middle of the upper half, which is red
    // when the test picture stands upright.
    QColor centre() { return picture(mix().ndi).pixelColor(W / 2, H / 4); }

    QString settingsPath;
    LocalHttpServer server;
};

} // namespace

TEST_F(CommentsBridge, PageMessagesReachTheProgrammeAndTheTokenStaysWithItsOrigin)
{
    // Set up before anything starts, so that the search for the token at the end covers the log
    // from the first line.
    LogCapture log;
    FBStat stat;
    // The lambda changes just these three fields and leaves the rest of Timing at its defaults.
    stat.setTiming([] { FBStat::Timing t; t.firstViewers = t.firstReactions = t.firstComments = 600000; return t; }());
    // The start comes before the window is shown because the page asks for its token while it
    // loads.
    stat.start("4242", "tok_LIVE_1");
    stat.showCommentsBlock();
    Comments* window = stat.commentsWindow();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->width(), 300);

    ASSERT_TRUE(waitForLine(log, "JS-LOG: token matches")) << log.lines().join("\n").toStdString();
    // The frame of another origin sees neither the object nor the channel.
    ASSERT_TRUE(waitForLine(log, "JS-LOG: frame sees undefined,undefined")) << log.lines().join("\n").toStdString();
    // Counts lines equal to this text. The script run after the stop calls getAuthToken again, so
    // the count has to be checked before that.
    EXPECT_EQ(log.lines().count("getAuthToken"), 1);

    // "overlay" with a picture red above, blue below: upright over the programme.
    const QString pic = pictureUrl(QSize(64, 36), Qt::red, Qt::blue);
    // Compact JSON is also a valid JavaScript object, so it can stand as the argument of the
    // page's own send(), which turns it into text again.
    run(window, QString("send(%1)").arg(QString::fromUtf8(QJsonDocument(overlay(pic, 10)).toJson(QJsonDocument::Compact))));
    // The message passes from the page to the compositor in its own time, so the programme is read
    // again and again until the red arrives.
    ASSERT_TRUE(EventWait::spinUntil([&] { return centre().red() > 200; }, TestEnv::scaledMs(20000)));
    // One picture for both checks, so they look at the same frame. Blue below and no blue above
    // rules out an overlay that is upside down.
    const QImage shown = picture(mix().ndi);
    EXPECT_GT(shown.pixelColor(W / 2, H * 3 / 4).blue(), 200);
    EXPECT_LT(shown.pixelColor(W / 2, H / 4).blue(), 60);

    run(window, "send({command: 'hide_overlay'})");
    ASSERT_TRUE(EventWait::spinUntil([&] { return centre().red() < 30; }, TestEnv::scaledMs(20000)));

    run(window, "send({command: 'log', message: 'x'})");
    ASSERT_TRUE(waitForLine(log, "JS-LOG: x"));

    // Leaving the origin opens nothing; the page stays.
    const QUrl before = window->webView()->view()->url();
    // Same port and same path as the page: only the host name differs, so it is the origin that
    // decides.
    run(window, QString("location.href = 'http://localhost:%1/comments/fbcomments.html'").arg(server.serverPort()));
    ASSERT_TRUE(EventWait::spinUntil([&] { return !log.linesStartingWith("COMMENTS PAGE: navigation to").isEmpty(); },
                                     TestEnv::scaledMs(20000)));
    // Gives a navigation that went ahead after all the time to change the address, which the next
    // check would then see.
    EventWait::spin(300);
    EXPECT_EQ(window->webView()->view()->url(), before);

    // The stop takes the token from the page shown.
    stat.stop();
    // Asks the page that is still open, not a new one. The brackets make an empty token visible in
    // the line: "after stop []".
    run(window, "send({command: 'log', message: 'after stop [' + window.Zentrovia.getAuthToken() + ']'})");
    ASSERT_TRUE(waitForLine(log, "JS-LOG: after stop []")) << log.lines().join("\n").toStdString();

    // Covers the refused navigation and the messages too. This is why the page reports only
    // whether its token matches.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("tok_LIVE_1")) << line.toStdString();
    window->hide();
}

// Another origin never learns the page's address (it holds the token):
// a frame, a picture (one asking for the full referrer too), a fetch and a
// same-origin redirect to another origin carry at most the page's origin as
// Referer, and the frame's document.referrer holds no more.
TEST_F(CommentsBridge, OtherOriginsNeverSeeTheTokenInTheReferrer)
{
    LocalHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.start());
    const QString other = QString("http://localhost:%1").arg(elsewhere.serverPort());
    // The frame tells what it sees as its referrer, and loads a picture of its own so that a
    // request made from inside the frame is recorded too.
    elsewhere.setHandler([](const QUrl& t) {
        LocalHttpServer::Reply r;
        if (t.path() == "/frame.html") {
            r.contentType = "text/html";
            r.body = "<html><body><script>parent.postMessage('referrer [' + document.referrer + ']', '*');"
                     "</script><img src=\"/from-frame.png\"></body></html>";
        } else {
            r.contentType = "text/plain";
            r.body = "x";
        }
        return r;
    });
    // Takes the place of the fixture's page() for this test.
    server.setHandler([&](const QUrl& t) {
        LocalHttpServer::Reply r;
        r.contentType = "text/html";
        if (t.path() == "/comments/fbcomments.html") {
            // no-cors lets the fetch succeed although the other server sends no permission
            // headers. The picture moved.png is asked of the page's own origin, which sends it on
            // to the other one.
            r.body = QString(R"(<html><head></head><body><script>
function send(o) { window.Zentrovia.sendJSONMessage_(JSON.stringify(o)); }
window.addEventListener("message", function (e) { send({command: "log", message: "frame " + e.data}); });
fetch("%1/fetch", {mode: "no-cors"}).then(function () { send({command: "log", message: "fetched"}); });
</script><iframe src="%1/frame.html"></iframe><img src="%1/picture.png"><img src="/comments/moved.png">
<img referrerpolicy="unsafe-url" src="%1/asks-for-all.png">
</body></html>)")
                         .arg(other)
                         .toUtf8();
        } else if (t.path() == "/comments/moved.png") {
            // The first request stays within the origin, where the full address may be sent along;
            // it must not travel on with the redirect.
            r.status = 302;
            r.location = (other + "/redirected.png").toUtf8();
        } else {
            r.status = 404;
        }
        return r;
    });

    LogCapture log;
    FBStat stat;
    stat.setTiming([] { FBStat::Timing t; t.firstViewers = t.firstReactions = t.firstComments = 600000; return t; }());
    stat.start("4242", "tok_LIVE_1");
    stat.showCommentsBlock();
    const QStringList wanted = {"/frame.html", "/picture.png", "/fetch", "/redirected.png", "/from-frame.png",
                                "/asks-for-all.png"};
    // Waiting for every path matters: the loop over the requests below would pass just as well for
    // a request that never came.
    ASSERT_TRUE(EventWait::spinUntil([&] {
        for (const QString& path : wanted)
            if (elsewhere.count(path) == 0)
                return false;
        return log.lines().join('\n').contains("JS-LOG: frame referrer [");
    }, TestEnv::scaledMs(30000))) << log.lines().join("\n").toStdString();

    // The page itself came with its token, from no referrer.
    ASSERT_FALSE(server.requests().isEmpty());
    // Shows that the token really was in the page's address. Without that, its absence from the
    // referrers would prove nothing.
    EXPECT_TRUE(server.requests().first().target.toString().contains("auth_token=tok_LIVE_1"));
    // Three checks, so that a referrer cut only in part fails as well: the token itself, the name
    // of its parameter, and the page's path.
    for (const LocalHttpServer::Request& r : elsewhere.requests()) {
        SCOPED_TRACE(r.target.path().toStdString());
        EXPECT_FALSE(r.referer.contains("tok_LIVE_1")) << r.referer.constData();
        EXPECT_FALSE(r.referer.contains("auth_token")) << r.referer.constData();
        EXPECT_FALSE(r.referer.contains("/comments/")) << r.referer.constData();
    }
    for (const QString& line : log.linesStartingWith("JS-LOG: frame referrer")) {
        EXPECT_FALSE(line.contains("tok_LIVE_1")) << line.toStdString();
        EXPECT_FALSE(line.contains("/comments/")) << line.toStdString();
    }
    stat.commentsWindow()->hide();
}

// Asks the rule directly, without a browser. The port counts as part of the origin:
// pages.example:8080 and pages.example differ, and the value sent keeps the 8080.
TEST(CommentsReferer, OtherOriginsGetAtMostTheOrigin)
{
    struct Case
    {
        const char* from;
        const char* to;
        // True when the request keeps its referrer as it is; `value` is then empty. False with an
        // empty value means that none is sent.
        bool unchanged;
        QByteArray value;
    } cases[] = {
        {"http://pages.example/comments/a.html?auth_token=t", "http://pages.example/b.png", true, {}},
        {"http://pages.example/comments/a.html?auth_token=t", "http://cdn.example/b.png", false, "http://pages.example/"},
        {"http://pages.example:8080/a.html?auth_token=t", "http://pages.example/b.png", false,
         "http://pages.example:8080/"},
        {"https://pages.example/a.html?auth_token=t", "https://cdn.example/b.png", false, "https://pages.example/"},
        // Leaving https, and requests of unknown origin, carry none.
        {"https://pages.example/a.html?auth_token=t", "http://cdn.example/b.png", false, {}},
        {"", "http://cdn.example/b.png", false, {}},
        {"data:text/html,x", "http://cdn.example/b.png", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const auto r = CommentsRequestInterceptor::refererFor(QUrl(c.from), QUrl(c.to));
        EXPECT_EQ(r.unchanged, c.unchanged);
        EXPECT_EQ(r.value, c.value);
    }
}

TEST_F(CommentsBridge, AnAddressOfAnotherOriginIsNotOpened)
{
    LogCapture log;
    Comments window;
    // The server would answer this address, and only the host name differs from the one in the
    // settings.
    window.openURL(QString("http://localhost:%1/comments/fbcomments.html").arg(server.serverPort()));
    // No web view was even made, and the empty request list below shows that nothing was loaded.
    EXPECT_EQ(window.webView(), nullptr);
    EXPECT_EQ(log.linesStartingWith("COMMENTS PAGE: address not on").size(), 1);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(CommentsBridge, OverlayMessagesAreCheckedBeforeTheyReachTheCompositor)
{
    // The pictures are 8x8, and each valid one has to come out at this size.
    const QSize work(W, H);
    struct Case { const char* what; QJsonObject message; bool valid; int duration; };
    // A duration counts only as a number: "10" as a string gives 0, as does a missing or negative
    // one, and 1e12 is cut to maxDurationSec. The longer header shows that the picture data is not
    // looked for at a fixed offset.
    const Case cases[] = {
        {"PNG data URL", overlay(pictureUrl({8, 8}, Qt::red, Qt::blue), 10), true, 10},
        {"other header length", overlay(pictureUrl({8, 8}, Qt::red, Qt::blue, "data:image/png;name=a.png;base64,"), 3), true, 3},
        {"duration as a string", overlay(pictureUrl({8, 8}, Qt::red, Qt::blue), "10"), true, 0},
        {"no duration", QJsonObject{{"command", "overlay"}, {"picture", pictureUrl({8, 8}, Qt::red, Qt::blue)}}, true, 0},
        {"huge duration", overlay(pictureUrl({8, 8}, Qt::red, Qt::blue), 1e12), true, Comments::maxDurationSec},
        {"negative duration", overlay(pictureUrl({8, 8}, Qt::red, Qt::blue), -5), true, 0},
        {"not a picture", overlay("data:image/png;base64,aGVsbG8=", 5), false, 0},
        {"no picture", QJsonObject{{"command", "overlay"}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Comments::Overlay o = Comments::decodeOverlay(c.message, work);
        ASSERT_EQ(o.valid, c.valid);
        // A refused message has no picture or duration to check.
        if (!c.valid)
            continue;
        EXPECT_EQ(o.durationSec, c.duration);
        EXPECT_EQ(o.image.size(), work);
        EXPECT_EQ(o.image.format(), QImage::Format_RGBA8888);
        // Bottom row first: the blue lower half comes first.
        EXPECT_GT(o.image.pixelColor(W / 2, 2).blue(), 200);
        // Both samples lie in the third row from their edge, well inside one colour, away from the
        // border where scaling may mix the two.
        EXPECT_GT(o.image.pixelColor(W / 2, H - 3).red(), 200);
    }

    // A picture that does not decode leaves the one shown; unknown or
    // differently spelt commands do nothing.
    LogCapture log;
    Comments window;
    // Red in both halves, so the reading does not depend on which way up it is. The message is
    // handed over directly and the programme read at once, with no waiting.
    window.onWebViewMessage(QJsonDocument(overlay(pictureUrl({8, 8}, Qt::red, Qt::red), 10)).toJson());
    ASSERT_GT(centre().red(), 200);
    // One picture that does not decode, two commands that do not exist in this spelling, text that
    // is not JSON, and an object without a command.
    for (const char* msg : {R"({"command":"overlay","picture":"data:image/png;base64,AAAA","duration_sec":5})",
                            R"({"command":"OVERLAY"})", R"({"command":"hide"})", "not json", R"({"message":"x"})"})
        window.onWebViewMessage(msg);
    EXPECT_GT(centre().red(), 200);
    // The red overlay and the five messages above: each one is logged, even the one that is not
    // JSON.
    EXPECT_EQ(log.lines().count("ON WEBVIEW MESSAGE"), 6);
    // Only the AAAA picture gives this line; the other four never get as far as decoding.
    EXPECT_EQ(log.linesStartingWith("COMMENTS OVERLAY: the picture could not be decoded").size(), 1);
    window.onWebViewMessage(R"({"command":"hide_overlay"})");
    EXPECT_LT(centre().red(), 30);
    // Hiding when nothing is shown changes nothing.
    window.onWebViewMessage(R"({"command":"hide_overlay"})");
    EXPECT_LT(centre().red(), 30);
}
