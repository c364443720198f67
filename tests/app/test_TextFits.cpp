// Every text of the program's windows and dialogs is whole: each visible
// label and button measured against its widget at the window's default size
// (and the main window at 1920x1080 as well), with a picture of each window
// kept next to the test log.
#include "app/AirWidget.h"
#include "app/CSettingsDlg.h"
#include "app/LogsDlg.h"
#include "app/MainWindow.h"
#include "app/StartRecordDialog.h"
#include "app/StartUp.h"
#include "calls/CallPanel.h"
#include "calls/CallRoomSelectDialog.h"
#include "calls/CallSource.h"
#include "calls/CallWidget.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "live/PortTesterWidget.h"
#include "live/ProSettingsDlg.h"
#include "live/StreamingModeSelectDialog.h"
#include "live/TWOnAir.h"
#include "overlays/LogoSettings.h"
#include "overlays/SubtitlesAndScrollingTextEditor.h"
#include "tests/app/ShellTestParts.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"
#include "tests/support/TextFit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Fixture for the window tests. The log and the dialog seam are members, so they outlive the
// windows a test body builds on them.
class TextFits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs, so it must cope
        // with a SetUp that stopped at this point.
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
        // The path has to be set before the file is removed, because the removal asks for that
        // path. Values left by an earlier run go away first, and the server page is written into
        // the fresh file afterwards.
        SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
        QFile::remove(SettingsManager::globalSettingsFilePath());
        SettingsManager("ServicePages").setValue("RTMPServerPage", "http://127.0.0.1:8765/direct_zv.html");
        setStyle();
    }
    void TearDown() override { EngineFactory::reset(); }

    // Shows the window, checks its texts and keeps its picture.
    void check(const QString& name, QWidget* w, QSize size = QSize())
    {
        // Names the window in each failure below, since many windows pass through these same
        // lines.
        SCOPED_TRACE(name.toStdString());
        // A default QSize is invalid, so a call without a size measures the window as it opens.
        if (size.isValid())
            w->resize(size);
        w->show();
        // A failed assertion leaves only this function; the calling test goes on with its next
        // window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // Lets pending layout and resize events run, so the texts are measured against final
        // geometry.
        QCoreApplication::processEvents();
        // Qt bounds a resize by the window's minimum and maximum size, so a window that cannot
        // take the requested size shows up here.
        if (size.isValid())
            EXPECT_EQ(w->size(), size);
        // An empty list means that no text is cut. The check does not stop the function, so the
        // picture is saved for a failing window too.
        const QStringList cut = TextFit::clipped(w);
        EXPECT_TRUE(cut.isEmpty()) << cut.join("\n").toStdString();
        const QString shots = QCoreApplication::applicationDirPath() + "/../Testing/Temporary";
        QDir().mkpath(shots);
        const QString file = shots + "/textfit-" + name + ".png";
        EXPECT_TRUE(w->grab().save(file)) << file.toStdString();
        std::cout << "screenshot: " << QDir::cleanPath(file).toStdString() << std::endl;
    }

    StartLog log;
    TestShellSeam seam;
};

TEST_F(TextFits, EveryWindowAndDialogShowsItsTextsWhole)
{
    MainWindow window(nullptr, recordingParts(&log));
    ASSERT_NE(window.overlaysWindow(), nullptr);
    check("main-window", &window);
    check("main-window-1920x1080", &window, QSize(1920, 1080));
    window.hide();

    // Each entry builds its window only when its turn comes. The name also becomes the picture's
    // file name, so a repeated name would overwrite an earlier picture.
    const struct
    {
        const char* name;
        std::function<QWidget*()> make;
    } windows[] = {
        {"service-chooser", [] { return new StreamingModeSelectDialog(nullptr); }},
        {"direct-streaming", [] { return new TWOnAir(nullptr); }},
        {"direct-streaming-with-note",
         [] {
             // The address lacks the colon after rtmp, and OK is clicked before the window is
             // shown, so the window is measured in the state that click leaves. Both lookups go by
             // object name and give null if a child is renamed.
             auto* w = new TWOnAir(nullptr);
             w->findChild<QLineEdit*>("txtServer")->setText("rtmp//127.0.0.1/live");
             w->findChild<QPushButton*>("btnOK")->click();
             return w;
         }},
        {"logo-and-background", [] { return new LogoSettings(nullptr); }},
        {"record", [] { return new StartRecordDialog(nullptr); }},
        {"settings", [] { return new CSettingsDlg(nullptr); }},
        {"pro-settings", [] { return new ProSettingsDlg(nullptr); }},
        {"network-test", [] { return new PortTesterWidget(nullptr); }},
        {"logs", [] { return new LogsDlg(nullptr); }},
    };
    for (const auto& c : windows) {
        // The windows have no parent, so this pointer deletes each one before the next is made.
        std::unique_ptr<QWidget> w(c.make());
        check(c.name, w.get());
    }
    // Windows the program keeps for its whole run.
    check("overlays", window.overlaysWindow());
    // Only hidden, not deleted: this pointer is borrowed from the main window.
    window.overlaysWindow()->hide();
    check("call-room-chooser", CallPanel::instance()->roomChooser());
    CallPanel::instance()->roomChooser()->hide();
    check("call-panel", CallPanel::instance());

    // A room in the panel (no call server: it stays idle), each of its pages.
    seam.dialogAnswer = QDialog::Accepted;
    // Must be in place before selectRoomDialog below. It presses the first room button, which
    // gives room "A"; for another kind of dialog the cast yields null and nothing is pressed.
    seam.onDialog = [](QDialog* d) {
        if (auto* rooms = qobject_cast<CallRoomSelectDialog*>(d))
            rooms->roomButtons().at(0)->click();
    };
    ASSERT_EQ(CallPanel::instance()->selectRoomDialog(), "A");
    auto* pages = CallPanel::instance()->getCallWidgetByName("A")->findChild<QStackedWidget*>("stackedWidget");
    ASSERT_NE(pages, nullptr);
    // The count comes from the widget, so a page added later is measured without a change here.
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        check(QString("call-panel-room-page-%1").arg(i), CallPanel::instance());
    }
    // The panel is a shared instance, so the room and the panel are hidden again at the end.
    CallPanel::instance()->hideCallWidget(CallPanel::instance()->getCallWidgetByName("A"));
    CallPanel::instance()->hide();
}

TEST_F(TextFits, ShownTextsNameTheCtrlKeyNotTheMacOnes)
{
    MainWindow window(nullptr, recordingParts(&log));
    StreamingModeSelectDialog chooser(nullptr);
    for (QWidget* top : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&chooser)}) {
        // findChildren searches all levels below the window but leaves out the window itself,
        // hence the prepend.
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        widgets.prepend(top);
        for (QWidget* w : widgets) {
            // Collects the tooltip and the button or label text into one string; the space keeps
            // two texts from joining into a false match.
            QString text = w->toolTip();
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                text += " " + button->text();
            if (auto* label = qobject_cast<QLabel*>(w))
                text += " " + label->text();
            // U+2318 is the sign on the Mac command key. The search is case-sensitive and matches
            // parts of words, so a text with "Commands" would fail as well.
            for (const QString& mac : {QString("Cmd"), QString("Command"), QString(QChar(0x2318))})
                EXPECT_FALSE(text.contains(mac)) << text.toStdString();
        }
    }
    // Both texts are compared exactly, including the bold tags here and the double spaces in the
    // check box text.
    EXPECT_EQ(window.liveButton()->toolTip(), "Press for Live. Hold <b>Ctrl</b> for select service");
    EXPECT_EQ(chooser.findChild<QCheckBox*>("useDefaultCheckBox")->text(),
              "save as default ( use  Ctrl+OnAir  for change)");
}
