// The slot's tool windows: colour filters reaching the slot's drawing
// settings, the chroma-key panel writing its source's record, and the camera
// settings dialog with the capture layer's test cameras.
#include "core/ChromaParams.h"
#include "core/IDisplayModes.h"
#include "core/SceneSlot.h"
#include "core/VideoSource.h"
#include "sceneui/CamSettings.h"
#include "sceneui/ChromaSettings.h"
#include "sceneui/FiltersDialog.h"
#include "sceneui/SceneUiShell.h"
#include "sceneui/SlotButtonsWidget.h"
#include "sceneui/SlotWidget.h"
#include "sources/AVGrabber.h"
#include "sources/AVSource.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCaptureInputs.h"
#include "tests/support/TestEnv.h"
#include "ui_CamSettings.h"
#include "ui_ChromaSettings.h"
#include "ui_FiltersDialog.h"

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVector4D>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The smallest source a slot can hold: it offers neither a capture device nor a list of modes. The
// tests keep it on the stack, so freeSource has nothing to do.
class PlainSource : public VideoSource
{
public:
    void freeSource() override {}
};

// A capture card input stands in for the card, which is not here.
class FakeCardInput : public VideoSource, public IDisplayModes
{
public:
    // The flag alone does not open the camera settings; the mode list behind IDisplayModes is
    // needed as well, as CameraSettingsOnlyForSourcesWithFormats shows with a source that only
    // carries the flag.
    FakeCardInput() { isDeckLink = true; }
    void freeSource() override {}
    QStringList getModeList() override { return {"-- AUTO --", "HD 1080i 50", "PAL"}; }
    bool setMode(QString name) override
    {
        // The name is kept before the answer is decided, so a refused mode is listed too. "PAL" is
        // the one that is refused.
        modes.append(name);
        return name != "PAL";
    }
    QStringList modes;
};

// What the compositor draws the slot with, from its next frame.
QMatrix4x4 drawnMatrix(SceneSlot& slot)
{
    // The counter is shared by all calls in the process and only rises, so each call asks for a
    // frame number that this helper has not used before. The matrix is read after sourceForFrame,
    // so it is the one for that new frame.
    static unsigned frame = 0;
    slot.sourceForFrame(++frame);
    return slot.colorMatrix;
}

// Skipping in SetUp keeps the test body from running, but GoogleTest still calls TearDown.
class SlotToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): the tools are windows";
        SceneUiShell::initResources();
    }
    // The installed calls are lambdas that refer to a test's local variables, so they must be
    // replaced before the next test runs.
    void TearDown() override { SceneUiShell::install({}); }
};

bool near(QVector4D a, QVector4D b)
{
    // The length covers all four components at once. The tolerance absorbs float rounding in the
    // matrix product, yet is far below the 0.001 steps of the expected values.
    return (a - b).length() < 1e-5f;
}

} // namespace

// Two colours are enough to probe a matrix: white gives the sum of each row, and red gives the
// first column. For Sepia, red turns into 0.393, 0.349, 0.272, and white into the row sums 1.351,
// 1.203, 0.937. Results above 1 or below 0 are expected as they are, because the matrix itself
// does not clamp.
TEST_F(SlotToolsTest, EachColourFilterOnWhiteAndRed)
{
    struct Case
    {
        // A pointer to member lets the table name a button before the dialog that owns it exists.
        QPushButton* Ui::FiltersDialog::*button;
        const char* name;
        QVector4D white;
        QVector4D red;
    };
    const std::vector<Case> cases = {
        {&Ui::FiltersDialog::pbBW, "Black-White", {1.0f, 1.0f, 1.0f, 1}, {0.299f, 0.299f, 0.299f, 1}},
        {&Ui::FiltersDialog::pbSepia, "Sepia", {1.351f, 1.203f, 0.937f, 1}, {0.393f, 0.349f, 0.272f, 1}},
        {&Ui::FiltersDialog::pbPolaroid, "Polaroid", {1.314f, 1.134f, 1.451f, 1}, {1.438f, -0.122f, -0.016f, 1}},
        {&Ui::FiltersDialog::pbVintage, "Vintage", {1.314f, 1.134f, 0.937f, 1}, {1.438f, -0.122f, 0.272f, 1}},
        {&Ui::FiltersDialog::pbNone, "Original (no filter)", {1, 1, 1, 1}, {1, 0, 0, 1}},
    };
    SceneSlot slot(QRectF(0, 0, 1, 1), nullptr);
    // One dialog and one slot serve all cases, so each click must replace the filter before it. If
    // filters were multiplied together, Sepia after Black-White would miss its numbers. The
    // unfiltered case comes last and so also proves the way back from a filter.
    FiltersDialog dialog(&slot);
    EXPECT_EQ(dialog.windowTitle(), "Color Filters");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton* button = dialog.form()->*c.button;
        EXPECT_EQ(button->text(), c.name);
        QTest::mouseClick(button, Qt::LeftButton);
        const QMatrix4x4 m = drawnMatrix(slot);
        EXPECT_TRUE(near(m * QVector4D(1, 1, 1, 1), c.white)) << (m * QVector4D(1, 1, 1, 1)).x();
        EXPECT_TRUE(near(m * QVector4D(1, 0, 0, 1), c.red));
        // Alpha passes, and nothing is added to transparent black.
        EXPECT_TRUE(near(m * QVector4D(0, 0, 0, 0.5f), QVector4D(0, 0, 0, 0.5f)));
        // Checked in both directions: the "no filter" button must give the identity, and the other
        // buttons must not.
        EXPECT_EQ(m.isIdentity(), button == dialog.form()->pbNone);
    }
}

// The windows keep no filter of their own that could win over the slot's: whichever window was
// clicked last decides, and a click in the first still works after one in the second.
TEST_F(SlotToolsTest, FilterWindowsShareTheSlotAndOutliveIt)
{
    auto slot = std::make_unique<SceneSlot>(QRectF(0, 0, 1, 1), nullptr);
    FiltersDialog first(slot.get());
    FiltersDialog second(slot.get());
    QTest::mouseClick(first.form()->pbSepia, Qt::LeftButton);
    QTest::mouseClick(second.form()->pbBW, Qt::LeftButton);
    EXPECT_EQ(drawnMatrix(*slot), FiltersDialog::blackWhite());
    QTest::mouseClick(first.form()->pbNone, Qt::LeftButton);
    EXPECT_TRUE(drawnMatrix(*slot).isIdentity());

    // The slot widget opens another window on each click; closing frees it.
    auto openWindows = [] {
        QList<FiltersDialog*> found;
        // The slot widget hands out no pointer to the windows it opens, so they are looked up
        // among the top-level widgets. The two dialogs on the stack are never shown, and the
        // visibility test leaves them out.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<FiltersDialog*>(w); f && f->isVisible())
                found << f;
        return found;
    };
    {
        // The widget is destroyed at the end of this block, before the search, so finding two
        // windows proves that they do not depend on the widget that opened them.
        SlotWidget widget(slot.get(), nullptr);
        widget.onFilterSelection();
        widget.onFilterSelection();
    }
    QList<FiltersDialog*> opened = openWindows();
    ASSERT_EQ(opened.size(), 2);
    QTest::mouseClick(opened[0]->form()->pbPolaroid, Qt::LeftButton);
    EXPECT_EQ(drawnMatrix(*slot), FiltersDialog::polaroid());
    QPointer<FiltersDialog> closed = opened[0];
    closed->close();
    // Delivers the pending deferred deletions for all objects without running an event loop, so
    // the window is gone before the QPointer is read.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());

    // Both stack dialogs and the second opened window still exist here. They have to notice by
    // themselves that the slot is gone.
    slot.reset();
    QTest::mouseClick(first.form()->pbVintage, Qt::LeftButton); // no slot left: nothing happens
    QTest::mouseClick(opened[1]->form()->pbVintage, Qt::LeftButton);
    opened[1]->close();
}

TEST_F(SlotToolsTest, ChromaPanelOpensWithTheKeyOnAndTheRecordsThresholds)
{
    struct Case
    {
        float smooth;
        float sumSmooth;
        int shownSmooth;
        int shownSum;
    };
    // A slider position is the threshold times 1000 with the fraction dropped: 0.25 shows 250,
    // while 0.0005 would be half a step and shows 0, not 1.
    for (const Case& c : std::vector<Case>{{0, 0, 0, 0}, {0.3f, 0.25f, 300, 250}, {1.0f, 0.0005f, 1000, 0}}) {
        SCOPED_TRACE(testing::Message() << c.smooth << " " << c.sumSmooth);
        ChromaParams record;
        record.smooth = c.smooth;
        record.sumSmooth = c.sumSmooth;
        ChromaSettings panel(&record);
        EXPECT_TRUE(record.enabled);
        EXPECT_TRUE(panel.form()->cmdRun->isChecked());
        EXPECT_EQ(panel.form()->sldSmooth->value(), c.shownSmooth);
        EXPECT_EQ(panel.form()->sldSumSmooth->value(), c.shownSum);
        EXPECT_FLOAT_EQ(record.smooth, c.smooth); // opening writes no threshold
        // Taking the background empties the record and hands the image to the caller, who must
        // delete it; hence the unique_ptr here and the plain delete in the tests that do not need
        // it.
        std::unique_ptr<QImage> background(record.takePendingBackground());
        ASSERT_TRUE(background);
        EXPECT_EQ(background->size(), QSize(2000, 2000));
        EXPECT_EQ(qAlpha(background->pixel(1000, 1000)), 0);
    }
}

TEST_F(SlotToolsTest, ChromaSlidersAndRunButtonWriteTheRecord)
{
    ChromaParams record;
    // Chosen to lie between two slider steps: the slider shows 300, so the record changes from
    // 0.3004 to 0.3 as soon as the panel writes this threshold, even when the other slider is
    // dragged.
    record.sumSmooth = 0.3004f;
    ChromaSettings panel(&record);
    // Opening the panel queued a background. It is removed here so that the last check can tell
    // whether a later step queued another.
    delete record.takePendingBackground();

    // A drag of "By Component" writes both thresholds from their sliders.
    QSlider* smooth = panel.form()->sldSmooth;
    // Pressing, moving and releasing makes QSlider emit the signals of a real drag, which setValue
    // alone would not.
    smooth->setSliderDown(true);
    smooth->setSliderPosition(250);
    smooth->setSliderDown(false);
    EXPECT_FLOAT_EQ(record.smooth, 0.25f);
    EXPECT_FLOAT_EQ(record.sumSmooth, 0.3f);

    // The far end of the range maps to exactly 1.0. The first slider still stands at 250, so its
    // threshold is written again unchanged.
    QSlider* sum = panel.form()->sldSumSmooth;
    sum->setSliderDown(true);
    sum->setSliderPosition(1000);
    sum->setSliderDown(false);
    EXPECT_FLOAT_EQ(record.sumSmooth, 1.0f);
    EXPECT_FLOAT_EQ(record.smooth, 0.25f);

    // The panel opens with the button checked, so the first click switches the key off and the
    // second switches it on. Neither may touch the thresholds.
    QTest::mouseClick(panel.form()->cmdRun, Qt::LeftButton);
    EXPECT_FALSE(record.enabled);
    EXPECT_FLOAT_EQ(record.smooth, 0.25f);
    QTest::mouseClick(panel.form()->cmdRun, Qt::LeftButton);
    EXPECT_TRUE(record.enabled);
    EXPECT_EQ(record.takePendingBackground(), nullptr); // no new background on the way
}

TEST_F(SlotToolsTest, ChromaBackgroundChoice)
{
    QTemporaryDir dir;
    auto picture = [&](const QString& name, QSize size) {
        // The sizes differ so that a picture can be recognised later by its size alone. QImage
        // picks the file format from the suffix.
        QImage img(size, QImage::Format_ARGB32);
        img.fill(Qt::blue);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path));
        return path;
    };
    const QString first = picture("first.png", QSize(4, 3));
    const QString second = picture("second.jpg", QSize(6, 5));
    const QString broken = dir.filePath("broken.png");
    // Creates an empty file: it exists and has an accepted suffix, but cannot be decoded as an
    // image.
    QFile(broken).open(QIODevice::WriteOnly);

    QStringList answers;
    QString askedFilter;
    QStringList notices;
    SceneUiShell::Calls calls;
    calls.openFileName = [&](QWidget*, const QString& caption, const QString&, const QString& filter) {
        EXPECT_EQ(caption, "Select Background Image");
        askedFilter = filter;
        // Each click uses up one answer, so the list must be filled with one entry per expected
        // question beforehand.
        return answers.takeFirst();
    };
    calls.notify = [&](const QString&, const QString& text) { notices << text; };
    SceneUiShell::install(calls);

    ChromaParams record;
    ChromaSettings panel(&record);
    delete record.takePendingBackground();
    QPushButton* choose = panel.form()->cmdBkg;

    // A null string is what Qt's file dialog returns on cancel. The record must then stay without
    // a new background.
    answers = QStringList{QString()}; // cancelled
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(askedFilter, "Image Files (*.png *.jpg)");
    EXPECT_EQ(record.takePendingBackground(), nullptr);

    // Two choices before a frame takes one: only the second waits.
    answers = QStringList{first, second};
    QTest::mouseClick(choose, Qt::LeftButton);
    QTest::mouseClick(choose, Qt::LeftButton);
    std::unique_ptr<QImage> pending(record.takePendingBackground());
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->size(), QSize(6, 5));
    EXPECT_EQ(record.takePendingBackground(), nullptr);

    // A picture that fails to load queues nothing and tells the operator. The count of one also
    // shows that the cancelled and the successful choices gave no notice.
    answers = QStringList{broken};
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_EQ(record.takePendingBackground(), nullptr);
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(SlotToolsTest, OneChromaPanelPerSlotUntilTheSourceChanges)
{
    // The sources are declared before the slot and the buttons, so they are destroyed after them.
    PlainSource a;
    PlainSource b;
    SceneSlot slot(QRectF(0, 0, 1, 1), nullptr);
    slot.setSource(&a);
    SlotButtonsWidget buttons(&slot, nullptr);

    buttons.onChroma();
    ChromaSettings* panel = buttons.chromaPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(a.chroma.enabled);
    panel->close(); // only hides it
    buttons.onChroma();
    EXPECT_EQ(buttons.chromaPanel(), panel);
    EXPECT_TRUE(panel->isVisible());

    // A camera in two slots is one source: a second panel on its record
    // switches the key on again and replaces the background with the
    // transparent picture.
    a.chroma.enabled = false;
    // The odd 3 x 3 size marks this image, so finding 2000 x 2000 afterwards proves that the new
    // panel replaced it.
    a.chroma.setPendingBackground(QImage(3, 3, QImage::Format_ARGB32));
    {
        ChromaSettings other(&a.chroma);
        EXPECT_TRUE(a.chroma.enabled);
        std::unique_ptr<QImage> pending(a.chroma.takePendingBackground());
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->size(), QSize(2000, 2000));
    }

    slot.setSource(&b);
    // The panel writes to the old source's record, so the signal alone must drop it, without
    // waiting for the next click.
    emit slot.newSource();
    EXPECT_EQ(buttons.chromaPanel(), nullptr);
    buttons.onChroma();
    ASSERT_TRUE(buttons.chromaPanel());
    // This comparison has to come before the events are processed. Until then the old panel is
    // still allocated, so the new one cannot have been given the same address.
    EXPECT_NE(buttons.chromaPanel(), panel);
    EXPECT_TRUE(b.chroma.enabled);
    QApplication::processEvents(); // the old panel's deferred deletion

    slot.setSource(nullptr);
    emit slot.newSource();
    buttons.onChroma(); // nothing to key
    EXPECT_EQ(buttons.chromaPanel(), nullptr);
}

TEST_F(SlotToolsTest, CameraFormatsFromTheCaptureLayer)
{
    // The test inputs must be in place before the source is created. The inner block makes the
    // dialog, the grabber and the source go away before the inputs are removed.
    TestCaptureInputs::install();
    {
        AVSource camera("CAM", "Test camera#msp#zv-test-camera");
        std::shared_ptr<AVGrabber> grabber = camera.cameraGrabber();
        ASSERT_TRUE(grabber);
        ASSERT_TRUE(CamSettings::canOpen(&camera));
        CamSettings dialog(&camera);
        EXPECT_EQ(dialog.windowTitle(), "Camera Settings");
        QListWidget* list = dialog.form()->listWidget;
        // At least 480 wide and 20 fps; the 512 x 288 format's 10 fps range is left out.
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->item(i)->text();
        EXPECT_EQ(shown, QStringList({"480 x 270 / 25.00 fps (Test)", "512 x 288 / 20.00 fps (Test)"}));
        EXPECT_EQ(list->currentItem(), nullptr);

        // Stands in for the drawing side: every poll ends one draw and begins the next, and the
        // size written by drawTexture tells which format is arriving.
        auto latchedSize = [&] {
            int w = 0;
            int h = 0;
            grabber->afterDraw();
            grabber->drawTexture(&w, &h);
            return QSize(w, h);
        };
        // Waits for the size delivered before any choice, so the later change to 512 x 288 can
        // only come from Apply.
        ASSERT_TRUE(QTest::qWaitFor([&] { return latchedSize() == QSize(64, 48); }, TestEnv::scaledMs(10000)));

        QTest::mouseClick(dialog.form()->pbApply, Qt::LeftButton); // nothing chosen
        list->setCurrentRow(1);
        QTest::mouseClick(dialog.form()->pbApply, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return latchedSize() == QSize(512, 288); }, TestEnv::scaledMs(10000)));
        // The dialog is never shown here and counts as hidden anyway, so it is the result that
        // tells Apply from Close.
        EXPECT_FALSE(dialog.isHidden() && dialog.result() == QDialog::Accepted); // Apply keeps it open

        QTest::mouseClick(dialog.form()->pbClose, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        camera.shutdown();
    }
    TestCaptureInputs::remove();
}

TEST_F(SlotToolsTest, CameraSettingsOnlyForSourcesWithFormats)
{
    FakeCardInput card;
    PlainSource picture;
    PlainSource flaggedOnly;
    flaggedOnly.isDeckLink = true;
    AVSource network("NDI", "Studio (Program)"); // an audio-video source without a capture device
    struct Case
    {
        const char* what;
        VideoSource* source;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"empty slot", nullptr, false},          {"picture", &picture, false},
        {"network source", &network, false},     {"card flag without modes", &flaggedOnly, false},
        {"capture card", &card, true},
    };
    QStringList shownDialogs;
    SceneUiShell::Calls calls;
    // Answers at once instead of running a modal loop, which would block the test, and keeps the
    // class name to show which dialog was asked for.
    calls.runDialog = [&](QDialog* d) {
        shownDialogs << d->metaObject()->className();
        return int(QDialog::Accepted);
    };
    SceneUiShell::install(calls);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shownDialogs.clear();
        SceneSlot slot(QRectF(0, 0, 1, 1), nullptr);
        slot.setSource(c.source);
        SlotWidget widget(&slot, nullptr);
        // A new capture for each case, so the count of one belongs to this click. The line is
        // expected even when no dialog opens.
        LogCapture log;
        widget.onCameraSettings();
        EXPECT_EQ(log.linesStartingWith("ON CAMERA SETTINGS").size(), 1);
        EXPECT_EQ(CamSettings::canOpen(c.source), c.opens);
        EXPECT_EQ(shownDialogs, c.opens ? QStringList({"CamSettings"}) : QStringList());
    }
    network.shutdown();
}

TEST_F(SlotToolsTest, CaptureCardModes)
{
    FakeCardInput card;
    // The rows follow the order of getModeList, so row 1 is "HD 1080i 50" and row 2 is "PAL".
    CamSettings dialog(&card);
    QListWidget* list = dialog.form()->listWidget;
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "-- AUTO --");

    LogCapture log;
    QTest::mouseClick(dialog.form()->pbApply, Qt::LeftButton);
    EXPECT_TRUE(card.modes.isEmpty());
    list->setCurrentRow(1);
    QTest::mouseClick(dialog.form()->pbApply, Qt::LeftButton);
    list->setCurrentRow(2);
    QTest::mouseClick(dialog.form()->pbApply, Qt::LeftButton);
    EXPECT_EQ(card.modes, QStringList({"HD 1080i 50", "PAL"}));
    // One line per mode actually requested, ending in the card's answer. The first Apply had no
    // row chosen and logs nothing, so three clicks give two lines.
    const QStringList lines = log.linesStartingWith("SET MODE");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("\"HD 1080i 50\"") && lines[0].endsWith("true")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("false")) << lines[1].toStdString();
}
