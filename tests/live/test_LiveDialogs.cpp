// The service chooser, the live audio bit-rate dialog and the direct
// streaming window's reading of an address, driven as an operator would.
#include "app/StartUp.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "live/ProSettingsDlg.h"
#include "live/ServicePages.h"
#include "live/StreamingModeSelectDialog.h"
#include "live/TWOnAir.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TextFit.h"

#include <QCheckBox>
#include <QDir>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

// Gives each window test a new settings file with the service pages filled in. The address test
// further down does without this fixture, since it calls static functions and opens no window.
class LiveDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in `SetUp()` also keeps the test body from running, so no window is built without
        // a display.
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
        // The path is set first because the removal on the next line asks for it.
        SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
        QFile::remove(SettingsManager::globalSettingsFilePath());
        // These have to be stored before a chooser is built: without them the buttons for modes 1
        // and 5 are disabled and a click on them would do nothing.
        SettingsManager pages("ServicePages");
        pages.setValue("RTMPServerPage", "http://127.0.0.1:8765/direct_zv.html");
        pages.setValue("FacebookAppId", "1");
        pages.setValue("FacebookControlPage", "https://cloud.example/fbcontrol_v33.html");
    }
    // Finds a button by its object name, "mode5" for 5, and gives null if there is none. The first
    // test asserts the three buttons before it clicks them.
    static QPushButton* button(StreamingModeSelectDialog& d, int mode)
    {
        return d.findChild<QPushButton*>(QString("mode%1").arg(mode));
    }
    static int stored() { return SettingsManager("STREAMING_MODE").getIntValue("DEFAULT_MODE"); }
};

TEST_F(LiveDialogs, ChooserStoresTheDefaultOnlyWhenTheBoxIsChecked)
{
    {
        StreamingModeSelectDialog d;
        EXPECT_EQ(d.getSelectedMode(), 0);
        EXPECT_FALSE(d.isDefaultChecked());
        // With nothing stored, the selected mode is 0 and the chooser has to be shown even when no
        // key is held.
        EXPECT_TRUE(d.mustAsk(Qt::NoModifier));
        ASSERT_TRUE(button(d, 1) && button(d, 5) && button(d, 6));
        d.findChild<QCheckBox*>("useDefaultCheckBox")->setChecked(true);
        button(d, 1)->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.getSelectedMode(), 1);
    }
    // Read after the dialog is gone, through a new `SettingsManager`, so the value comes from the
    // settings and not from the dialog.
    EXPECT_EQ(stored(), 1);
    {
        // The next press goes straight on, unless Ctrl (the Command key) alone is held.
        StreamingModeSelectDialog d;
        EXPECT_EQ(d.getSelectedMode(), 1);
        EXPECT_TRUE(d.isDefaultChecked());
        EXPECT_FALSE(d.mustAsk(Qt::NoModifier));
        EXPECT_TRUE(d.mustAsk(Qt::ControlModifier));
        EXPECT_FALSE(d.mustAsk(Qt::ControlModifier | Qt::ShiftModifier));
        // Unchecked and chosen: that service, and no default any more.
        d.findChild<QCheckBox*>("useDefaultCheckBox")->setChecked(false);
        button(d, 5)->click();
        // The choice counts for this one time: the dialog reports 5 while the stored default goes
        // back to 0, which stands for no default.
        EXPECT_EQ(d.getSelectedMode(), 5);
    }
    EXPECT_EQ(stored(), 0);
    {
        // Closed without a choice: nothing stored.
        SettingsManager("STREAMING_MODE").setValue("DEFAULT_MODE", 5);
        StreamingModeSelectDialog d;
        d.show();
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    EXPECT_EQ(stored(), 5);
}

TEST_F(LiveDialogs, ChooserStoredValuesOutsideTheButtons)
{
    // A negative value counts as no default: -3 is read as 0 and the chooser asks. The value 2 is
    // kept as it is and goes straight on, just like 6, which has a button.
    const struct
    {
        int stored;
        int selected;
        bool asks;
    } cases[] = {{-3, 0, true}, {2, 2, false}, {6, 6, false}};
    for (const auto& c : cases) {
        SettingsManager("STREAMING_MODE").setValue("DEFAULT_MODE", c.stored);
        StreamingModeSelectDialog d;
        EXPECT_EQ(d.getSelectedMode(), c.selected) << c.stored;
        EXPECT_EQ(d.mustAsk(Qt::NoModifier), c.asks) << c.stored;
    }
}

TEST_F(LiveDialogs, ChooserSaysWhenAServicePageIsNotSet)
{
    // Takes away the pages that `SetUp()` stored. Mode 6 stays enabled, so it does not depend on
    // them.
    QFile::remove(SettingsManager::globalSettingsFilePath());
    StreamingModeSelectDialog d;
    EXPECT_FALSE(button(d, 1)->isEnabled());
    EXPECT_FALSE(button(d, 5)->isEnabled());
    EXPECT_TRUE(button(d, 6)->isEnabled());
    // `isVisible()` is true only when the parent window is shown too, so the note cannot be
    // checked before this.
    d.show();
    auto* note = d.findChild<QLabel*>("lblPagesNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("ServicePages"));
}

TEST_F(LiveDialogs, ProSettingsStoresOnlyOnOk)
{
    // One dialog is used throughout, because the point is what `show()` does each time: it reads
    // the stored bit rate again, so the 512 dropped by Cancel is back at 128 the next time.
    ProSettingsDlg d;
    auto* combo = d.findChild<QComboBox*>("audioBitrateCombo");
    auto* box = d.findChild<QDialogButtonBox*>("buttonBox");
    d.show();
    // Nothing is stored yet, so 128 is the default.
    EXPECT_EQ(combo->currentText(), "128");
    combo->setCurrentText("512");
    box->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(getLiveAudioBitrate(), "128");
    d.show();
    EXPECT_EQ(combo->currentText(), "128");
    combo->setCurrentText("512");
    box->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(getLiveAudioBitrate(), "512");

    // A stored value that is no item leaves the combo where it was.
    SettingsManager("ProSettings").setValue("AudioBitrate", "300");
    d.show();
    // The combo still holds 512 from the round before; 300 is neither added as an item nor
    // replaced by the default.
    EXPECT_EQ(combo->currentText(), "512");
    d.hide();
}

TEST(DirectAddress, SplitsIntoServerAndApplicationOrSaysWhyNot)
{
    const struct
    {
        const char* in;
        bool ok;
        const char* server;
        const char* app;
    } cases[] = {
        {"rtmp://live.example.com:80/a/b", true, "rtmp://live.example.com:80", "a/b"},
        {"rtmps://live.example.com:443/app", true, "rtmps://live.example.com:443", "app"},
        {"RTMPS://h/app/", true, "rtmps://h", "app"},
        {"  rtmp://127.0.0.1:1935/live  ", true, "rtmp://127.0.0.1:1935", "live"},
        {"rtmp://a-b_c.example/live/x", true, "rtmp://a-b_c.example", "live/x"},
        // Only rtmp:// or rtmps:// and a host: a missing colon or slash, or
        // no scheme at all, would read as a host named after the scheme.
        {"rtmp//127.0.0.1/live", false, "", ""},
        {"rtmp:/127.0.0.1/live", false, "", ""},
        {"rtmp:127.0.0.1/live", false, "", ""},
        {"rtmps//h/live", false, "", ""},
        {"h:1935/live", false, "", ""},
        {"//h/live", false, "", ""},
        {"://h/live", false, "", ""},
        {"rtmp://rtmp://h/live", false, "", ""},
        {"rtmp://live example.com/live", false, "", ""},
        {"rtmp://user@h/live", false, "", ""},
        {"rtmp://.h/live", false, "", ""},
        {"rtmp://:1935/live", false, "", ""},
        {"rtmp://live.example.com", false, "", ""},
        {"rtmp:///live", false, "", ""},
        {"rtmp://h:99999/live", false, "", ""},
        {"rtmp://h:port/live", false, "", ""},
        {"http://h/live", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        QString server, app, why;
        EXPECT_EQ(TWOnAir::splitAddress(c.in, &server, &app, &why), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(server, c.server) << c.in;
            EXPECT_EQ(app, c.app) << c.in;
        } else {
            // A refusal has to come with a reason, since the operator needs a text to act on.
            EXPECT_FALSE(why.isEmpty()) << c.in;
        }
    }
    // The bit rate and size arrive as labelled texts, and only the value is kept: "Bitrate: 350
    // Kbs" becomes "350" and "Size: 640x360" becomes "640x360".
    const QJsonObject o = TWOnAir::settingsObject("rtmp://h", "live", "key", "Bitrate: 350 Kbs", "Size: 640x360");
    EXPECT_EQ(o.value("bitrate").toString(), "350");
    EXPECT_EQ(o.value("size").toString(), "640x360");
    EXPECT_EQ(o.value("stream_name").toString(), "key");
}

TEST_F(LiveDialogs, DirectStreamingRefusesAnAddressWithoutSchemeAndKeepsItsButtonsAndTextsReadable)
{
    // Comes before the window is made, because the clipping and contrast checks below depend on
    // the styled look.
    setStyle(); // the program's style sheet: white labels
    TWOnAir w;
    QSignalSpy starts(&w, &TWOnAir::startStream);
    w.showStateStart();
    // Positions and sizes are measured from here on, so the window has to be on the screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* ok = w.findChild<QPushButton*>("btnOK");
    auto* server = w.findChild<QLineEdit*>("txtServer");
    auto* pageA = w.findChild<QWidget*>("containerA");
    const QPoint okAt = ok->mapTo(&w, QPoint(0, 0));
    // Lists the texts that do not fit their widgets; an empty list means everything can be read in
    // full.
    const QStringList wholeAtStart = TextFit::clipped(&w);
    EXPECT_TRUE(wholeAtStart.isEmpty()) << wholeAtStart.join("\n").toStdString();

    // The colon missing: refused here with a note, nothing sent to connect.
    server->clear();
    QTest::keyClicks(server, "rtmp//127.0.0.1/live");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(starts.count(), 0);
    EXPECT_TRUE(pageA->isVisible());
    EXPECT_EQ(w.note(), "The server address must begin with rtmp:// or rtmps://");
    // Lets the layout react to the note before the button is measured again; without this a shift
    // could go unseen.
    QCoreApplication::processEvents();
    // The note takes the room kept for it: the buttons stay where they were.
    EXPECT_EQ(ok->mapTo(&w, QPoint(0, 0)), okAt);

    // Heading and note read well against the window's background.
    const QImage shot = w.grab().toImage();
    for (const char* name : {"lblText", "lblNote"}) {
        auto* label = w.findChild<QLabel*>(name);
        // The picture is in device pixels and the label in logical ones, so both corner and size
        // are scaled. At a ratio of 2, a label at (10, 20) of 100x30 is cut out at (20, 40) with
        // 200x60.
        const QRect r(label->mapTo(&w, QPoint(0, 0)) * shot.devicePixelRatio(), label->size() * shot.devicePixelRatio());
        EXPECT_GE(TextFit::contrast(shot.copy(r)), 4.5) << name;
    }
    const QString shots = QCoreApplication::applicationDirPath() + "/../Testing/Temporary";
    // `save()` does not create folders. Its result is not checked, so the picture is an aid for
    // looking at the window and no condition of the test.
    QDir().mkpath(shots);
    shot.save(shots + "/direct-streaming-note.png");

    // A good address still goes out.
    server->clear();
    QTest::keyClicks(server, "rtmp://127.0.0.1:1935/live");
    QTest::mouseClick(ok, Qt::LeftButton);
    // An assertion that ends the test, because the next line reads the first recorded signal and
    // needs it to exist.
    ASSERT_EQ(starts.count(), 1);
    EXPECT_EQ(starts.at(0).at(0).toJsonObject().value("server_url").toString(), "rtmp://127.0.0.1:1935");
}
