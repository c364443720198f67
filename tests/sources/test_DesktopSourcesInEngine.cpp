/*
 * Runs the capture sources inside the engine, where a Manager creates them from a type, a name and
 * a value and removes them by name. SetUp installs the engine parts, which also connects the hook
 * that counts down the pressed pointer after each video tick, and TearDown resets the factory so
 * that the next test starts without them. The tests then follow the path from a source name to the
 * source made, from an area source to its capture window, and from a remembered window number to
 * the window really captured.
 */
#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "sources/ImageSource.h"
#include "sources/ScreenSource.h"
#include "sources/WCapture.h"
#include "sources/WindowSource.h"
#include "tests/support/ColourWindow.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <gtest/gtest.h>

namespace {
class DesktopSourcesInEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "desktop capture needs the X server the test harness starts";
        // The settings path is set before the parts are installed, so that anything they read
        // comes from the file in the home directory of the test run.
        SettingsManager::setGlobalSettingsFilePath(QDir::home().filePath("mixer.ini"));
        installEngineParts();
    }
    void TearDown() override { EngineFactory::reset(); }
};

// Finds the capture window by going through the application's top-level widgets, as the source
// does not hand it to the test. Hidden ones are passed over, and null means that none is shown.
WCapture* shownCaptureWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<WCapture*>(w))
            if (c->isVisible())
                return c;
    return nullptr;
}
} // namespace

TEST_F(DesktopSourcesInEngine, TheRegistryMakesTheCaptureTheNameAsksFor)
{
    ColourWindow window(Qt::yellow, "zv engine window");
    ASSERT_TRUE(window.showAt(QRect(60, 60, 120, 90)));
    const unsigned id = window.xid();
    Manager m;

    auto* win = qobject_cast<WindowSource*>(
        m.addSource("SCREEN", QString("SCREEN_%1_NEEDCURSOR").arg(id), QVariant(id)));
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->window(), id);
    EXPECT_TRUE(win->needsCursor());

    // NEEDCURSOR in the name turns the source's own pointer on, and SYSTEMCURSOR turns it off
    // again even when both are present.
    struct Case
    {
        const char* name;
        bool ownPointer;
    } screens[] = {
        {"SCREEN_0", false},
        {"SCREEN_0_NEEDCURSOR", true},
        {"SCREEN_0_NEEDCURSOR_SYSTEMCURSOR", false}, // the system draws it
    };
    for (const Case& c : screens) {
        auto* screen = qobject_cast<ScreenSource*>(m.addSource("SCREEN", c.name, QVariant(0)));
        ASSERT_NE(screen, nullptr) << c.name;
        EXPECT_EQ(screen->needsCursor(), c.ownPointer) << c.name;
        EXPECT_TRUE(screen->isRunning()) << c.name;
        m.delSource(c.name);
        // The source is still read after delSource, so this relies on the object outliving that
        // call.
        EXPECT_FALSE(screen->isRunning()) << c.name << ": a released screen stops capturing";
    }
    auto* image = qobject_cast<ImageSource*>(m.addSource("IMAGE", "/pictures/a.png", QVariant()));
    EXPECT_NE(image, nullptr);
    m.delSource("/pictures/a.png");
    m.delSource(QString("SCREEN_%1_NEEDCURSOR").arg(id));
}

TEST_F(DesktopSourcesInEngine, AnAreaSourceShowsTheCaptureWindowAndGetsItsArea)
{
    Manager m;
    const QString name = "SCREENAREA_0_NEEDCURSOR";
    auto* screen = qobject_cast<ScreenSource*>(m.addSource("SCREEN", name, QVariantList{1000, 0}));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->needsCursor());
    WCapture* bar = shownCaptureWindow();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->pos(), QPoint(10, 10));
    // The area reaches the source only while events are handled, so it is polled. It must then
    // equal what the window itself reports.
    ASSERT_TRUE(EventWait::spinUntil([&] { return screen->getCaptureArea().isValid(); }, TestEnv::scaledMs(5000)));
    EXPECT_EQ(screen->getCaptureArea(), bar->getCaptureArea());

    // The window has to be hidden by the time delSource returns. The short wait after it lets any
    // deferred work run before looking again.
    m.delSource(name);
    EXPECT_FALSE(bar->isVisible());
    EventWait::spin(50);
    EXPECT_EQ(shownCaptureWindow(), nullptr);
}

TEST_F(DesktopSourcesInEngine, TheVideoTickCountsThePressedPointerDown)
{
    Manager m;
    // Without this hook the video ticks below would never reach the countdown.
    ASSERT_TRUE(bool(EngineFactory::afterMix));
    mouseMonitorEvent(1);
    mouseMonitorEvent(2);
    // The counter starts at 10, so nine ticks at 0 to 320 leave 1, and the tenth at 360 brings it
    // to 0.
    for (int i = 0; i < 9; ++i)
        m.master_video_tick(i * 40, 0);
    EXPECT_EQ(isMousePressed(), 1);
    m.master_video_tick(360, 0);
    EXPECT_EQ(isMousePressed(), 0);
}

TEST_F(DesktopSourcesInEngine, ARestoredWindowNumberNowOfAnotherProgramIsNotCaptured)
{
    ColourWindow window(Qt::magenta, "zv restored window");
    ASSERT_TRUE(window.showAt(QRect(80, 80, 100, 100)));
    X11WindowInfo now;
    ASSERT_TRUE(X11Desktop().windowInfo(window.xid(), &now));

    // Noted earlier for another program: this number is not that window now.
    X11WindowInfo before = now;
    before.owner = "some other program";
    before.title = "its window";
    // Stored under the number of the live window but with another owner and title. Neither the
    // number nor the search by name can match, so the source ends up with window 0.
    WindowSource::rememberWindow(before);
    WindowSource other;
    other.init(window.xid(), false);
    EXPECT_EQ(other.window(), 0u);
    other.beforeDraw();
    int w = 0, h = 0;
    EXPECT_FALSE(other.draw(0, &w, &h)) << "nothing is put on air";

    // Noted under an old number: the same program's window with that title is found.
    X11WindowInfo moved = now;
    // Only the number differs from the live window, so owner and title have to lead back to it.
    moved.id = 0x7ffffff0u;
    WindowSource::rememberWindow(moved);
    WindowSource same;
    same.init(moved.id, false);
    EXPECT_EQ(same.window(), window.xid());

    // Noted for this very window: captured as it is.
    WindowSource::rememberWindow(now);
    // The same number was remembered with another owner above. This later entry must replace that
    // one, or the window would be refused again.
    WindowSource again;
    again.init(window.xid(), false);
    EXPECT_EQ(again.window(), window.xid());
}
