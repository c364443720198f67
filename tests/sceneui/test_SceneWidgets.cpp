// The scene strip's widgets with the real compositor: grid mode and its
// hint, the scene box's clicks, votes and marks, the scene configuration
// window, and the slot widget's pages and buttons.
#include "app/AdvancedMainScene.h"
#include "calls/CallPanel.h"
#include "calls/CallRoomSelectDialog.h"
#include "core/EngineFactory.h"
#include "core/MainScene.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "core/SettingsManager.h"
#include "core/TransitionsManager.h"
#include "core/UserFolders.h"
#include "sceneui/CaptureSelectDialog.h"
#include "sceneui/GLWidget.h"
#include "sceneui/MainPanel.h"
#include "sceneui/MainSceneWidget.h"
#include "sceneui/SceneBox.h"
#include "sceneui/SceneConfigWindow.h"
#include "sceneui/SceneSelectDialog.h"
#include "sceneui/SceneUiShell.h"
#include "sceneui/SlotButtonsFrame.h"
#include "sceneui/SlotButtonsWidget.h"
#include "sceneui/SlotWidget.h"
#include "overlays/SlidesSetup.h"
#include "sources/ImageSource.h"
#include "tests/support/ComposingEngine.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/SceneTemplates.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// What the scene windows asked of the shell.
struct ShellLog
{
    QStringList notices;
    QStringList dialogs;
    QStringList fileDialogs;
    QString fileAnswer;
    // Looks at (and may answer) a dialog while it "runs"; its result is returned.
    std::function<void(QDialog*)> onDialog;
};

class SceneWidgetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): the previews need one";
        SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
        SettingsManager("Settings").setValue("default_transition", "None");
        engine.reset(new ComposingEngine(workSize()));
        SceneUiShell::Calls calls;
        calls.runDialog = [this](QDialog* d) {
            shell.dialogs.append(d->metaObject()->className());
            if (shell.onDialog)
                shell.onDialog(d);
            return d->result();
        };
        calls.openFileName = [this](QWidget*, const QString& caption, const QString&, const QString&) {
            shell.fileDialogs.append(caption);
            return shell.fileAnswer;
        };
        calls.notify = [this](const QString& title, const QString& text) { shell.notices.append(title + "|" + text); };
        calls.makeGridWindow = [](std::function<void()> onClose) -> QWidget* {
            auto* grid = new AdvancedMainScene(nullptr);
            QObject::connect(grid, &AdvancedMainScene::onClose, grid, [onClose] { onClose(); });
            return grid;
        };
        calls.host = [](QWidget* window, QWidget* child) {
            if (auto* grid = qobject_cast<AdvancedMainScene*>(window))
                grid->setChild(child);
        };
        SceneUiShell::install(calls);
        panel.reset(new MainPanel);
        panel->resize(1200, 800);
    }
    void TearDown() override
    {
        panel.reset();
        SceneUiShell::install({});
        engine.reset();
    }
    virtual QSize workSize() const { return QSize(192, 108); }

    // A per-slot template with `count` slots side by side.
    QString perSlotTemplate(const QString& folder, int count = 3)
    {
        return SceneTemplates::writePerSlot(dir.path(), folder, count);
    }
    // A two-image template: a large red slot and a small green one over it.
    QString twoImageTemplate()
    {
        QImage frame(32, 18, QImage::Format_ARGB32);
        frame.fill(Qt::transparent);
        const QString path = dir.filePath("two.png");
        EXPECT_TRUE(frame.save(path));
        QImage map(32, 18, QImage::Format_ARGB32);
        map.fill(Qt::white);
        QPainter p(&map);
        p.fillRect(QRect(0, 0, 32, 18), Qt::red);
        p.fillRect(QRect(20, 2, 8, 6), Qt::green);
        p.end();
        EXPECT_TRUE(map.save(dir.filePath("two_slots.png")));
        return path;
    }
    // Answers the layout chooser by clicking the button of `schema`.
    void chooseOnAdd(const QString& schema)
    {
        shell.onDialog = [schema](QDialog* d) {
            if (!qobject_cast<SceneSelectDialog*>(d))
                return;
            // The chooser lists the operator's and the bundle's templates;
            // a test's own template is added to it as its own button.
            auto* chooser = static_cast<SceneSelectDialog*>(d);
            chooser->addSceneButton(schema)->click();
        };
    }
    static void enter(QWidget* w)
    {
        QEvent e(QEvent::Enter);
        QApplication::sendEvent(w, &e);
    }
    static void leave(QWidget* w)
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }

    QTemporaryDir dir;
    ShellLog shell;
    std::unique_ptr<ComposingEngine> engine;
    std::unique_ptr<MainPanel> panel;
};

class SquareSceneWidgetsTest : public SceneWidgetsTest
{
protected:
    QSize workSize() const override { return QSize(108, 108); }
};

QStringList rowPictures(QWidget* frame)
{
    QStringList pictures;
    for (QPushButton* b : frame->findChildren<QPushButton*>())
        if (b->parentWidget() && !b->property("picture").toString().isEmpty())
            pictures << b->property("picture").toString();
    return pictures;
}

} // namespace

// The first grid window of a run is placed at (20, 20), so this runs before
// anything else here enters grid mode.
TEST_F(SceneWidgetsTest, GridModeHostsThePreviewInItsWindowUntilThatCloses)
{
    const QString schema = perSlotTemplate("Three");
    for (int i = 0; i < 4; ++i)
        panel->addScene(schema, false);
    panel->show();
    MainSceneWidget* preview = panel->mainPreview();
    EXPECT_EQ(preview->parentWidget(), panel.get());
    EXPECT_TRUE(panel->hintLabel()->isHidden());

    panel->turnGridUI();
    QWidget* grid = panel->gridWindow();
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(panel->gridMode());
    EXPECT_EQ(preview->parentWidget(), grid);
    EXPECT_TRUE(grid->isVisible());
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->geometry(), QRect(QPoint(0, 0), grid->size()));
    EXPECT_TRUE(EventWait::spinUntil([&] { return grid->pos() == QPoint(20, 20); }, TestEnv::scaledMs(5000)))
        << "the grid window is at " << grid->x() << "," << grid->y();
    // The boxes are laid out as the grid: three to a row.
    const MainPanel::Placement cells =
        MainPanel::gridPlacement(panel->size(), 4, false, panel->sceneBoxes()[0]->configButton()->width());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(panel->sceneBoxes()[i]->geometry(), cells.boxes[i]) << "box " << i;
    EXPECT_EQ(panel->sceneBoxes()[3]->y(), panel->sceneBoxes()[0]->y() + cells.boxes[0].height() + 25);

    // Closing the grid window leaves grid mode with the preview back in the panel.
    grid->close();
    EXPECT_FALSE(panel->gridMode());
    EXPECT_EQ(preview->parentWidget(), panel.get());
    EXPECT_TRUE(preview->isVisible());
    EXPECT_FALSE(grid->isVisible());
    const MainPanel::Placement strip =
        MainPanel::normalPlacement(panel->size(), 4, false, panel->sceneBoxes()[0]->configButton()->width());
    EXPECT_EQ(preview->geometry(), strip.preview);
    EXPECT_EQ(panel->sceneBoxes()[3]->geometry(), strip.boxes[3]);

    // The same window comes back where the operator left it.
    grid->move(300, 200);
    panel->turnGridUI();
    EXPECT_EQ(panel->gridWindow(), grid);
    EventWait::spin(50);
    EXPECT_EQ(grid->pos(), QPoint(300, 200));
    panel->turnGridUI();
    EXPECT_FALSE(grid->isVisible());
}

// The hint is process-wide and shown once per run, so its cases run in one
// sequence: restore and grid mode never show it, the first fourth scene of
// the Add Scene command outside grid mode does, a later one does not.
TEST_F(SceneWidgetsTest, TheGridHintComesOnceWithTheFourthAddedSceneOutsideGridMode)
{
    const QString schema = perSlotTemplate("Three");
    QJsonArray four;
    for (int i = 0; i < 4; ++i)
        four.append(QJsonObject{{"schema", schema}});
    panel->restoreState(QJsonObject{{"scenes", four}});
    ASSERT_EQ(panel->sceneBoxes().size(), 4);
    EXPECT_TRUE(shell.notices.isEmpty()) << "restoring four scenes showed the hint";

    const auto removeLast = [&] { emit panel->sceneBoxes().last()->delScene(); };
    removeLast();
    chooseOnAdd(schema);
    panel->turnGridUI();
    ASSERT_TRUE(panel->gridMode());
    panel->onAddScene();
    ASSERT_EQ(panel->sceneBoxes().size(), 4);
    EXPECT_TRUE(shell.notices.isEmpty()) << "the fourth scene in grid mode showed the hint";
    panel->turnGridUI();

    removeLast();
    panel->onAddScene();
    ASSERT_EQ(panel->sceneBoxes().size(), 4);
    EXPECT_EQ(shell.notices, QStringList({"Hint|press Ctrl + G if you have 4 and more scenes"}));

    removeLast();
    panel->onAddScene();
    EXPECT_EQ(shell.notices.size(), 1) << "the hint came a second time";

    // A cancelled chooser adds nothing.
    shell.onDialog = [](QDialog* d) { d->reject(); };
    panel->onAddScene();
    EXPECT_EQ(panel->sceneBoxes().size(), 4);
}

TEST_F(SceneWidgetsTest, ClickingBoxesMovesTheAirAndTheSlotWidgets)
{
    const QString schema = perSlotTemplate("Three");
    const QString two = perSlotTemplate("Two", 2);
    panel->addScene(schema, false);
    panel->addScene(two, false);
    const QList<SceneBox*> boxes = panel->sceneBoxes();
    MainSceneWidget* preview = panel->mainPreview();

    // Each click: the box clicked, then which box is on air and how many slot widgets the preview has.
    const struct
    {
        int click;
        int active; // -1: none
        int widgets;
    } steps[] = {{-1, 0, 3}, {1, 1, 2}, {1, -1, 0}, {1, 1, 2}, {0, 0, 3}, {0, -1, 0}};
    for (const auto& s : steps) {
        if (s.click >= 0)
            boxes[s.click]->onPbVisibleClicked();
        SCOPED_TRACE(testing::Message() << "after clicking box " << s.click);
        EXPECT_EQ(panel->activeBox(), s.active < 0 ? nullptr : boxes[s.active]);
        EXPECT_EQ(preview->slotWidgets().size(), s.widgets);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(boxes[i]->hasVisibleStyle(), i == s.active);
            if (s.click >= 0 || i == s.active)
                EXPECT_EQ(boxes[i]->styleSheet(),
                          i == s.active ? "SceneBox{border-color:red;}" : "SceneBox{border-color: gray;}");
        }
    }
    // The old slot widgets are gone once the event loop has run.
    EventWait::spin(20);
    EXPECT_TRUE(preview->findChildren<SlotWidget*>().isEmpty());
}

TEST_F(SceneWidgetsTest, APointerOverABoxVotesOnceAndTheSleepMarkFollowsTheCompositor)
{
    const QString schema = perSlotTemplate("Three");
    for (int i = 0; i < 4; ++i)
        panel->addScene(schema, false);
    panel->show(); // starts the clocks: the compositor runs
    SceneBox* box = panel->sceneBoxes()[3];
    Scene* scene = box->scene();
    QLabel* sleep = box->sleepLabel();
    EXPECT_FALSE(sleep->isHidden()) << "a new box shows the sleep mark";
    // With four scenes the compositor's optimisation is in force.
    ASSERT_TRUE(EventWait::spinUntil([&] { return scene->skippedByOptimization.load(); }, TestEnv::scaledMs(20000)))
        << "the compositor never composed";

    LogCapture log;
    enter(box);
    EXPECT_EQ(scene->watchers.load(), 1);
    EXPECT_TRUE(sleep->isHidden());
    enter(box); // a repeated enter adds no second vote
    EXPECT_EQ(scene->watchers.load(), 1);
    EXPECT_EQ(log.linesStartingWith("**************** CAN'T VOTE").size(), 1);

    leave(box);
    EXPECT_EQ(scene->watchers.load(), 0);
    EXPECT_FALSE(sleep->isHidden()) << "a skipped scene off air shows the sleep mark";
    leave(box); // no votes left: stays at 0
    EXPECT_EQ(scene->watchers.load(), 0);

    // The box and the configuration window vote together, two at most.
    box->onSceneConfig();
    EXPECT_EQ(scene->watchers.load(), 1);
    enter(box);
    EXPECT_EQ(scene->watchers.load(), 2);
    box->onSceneConfig(); // shown again: no third vote
    EXPECT_EQ(scene->watchers.load(), 2);
    box->configWindow()->hide();
    EXPECT_EQ(scene->watchers.load(), 1);
    leave(box);
    EXPECT_EQ(scene->watchers.load(), 0);

    // On air the mark goes; off air again it comes back while the scene is skipped.
    box->onPbVisibleClicked();
    EXPECT_TRUE(sleep->isHidden());
    box->onPbVisibleClicked();
    EXPECT_FALSE(sleep->isHidden());

    // Two scenes: no optimisation, so leaving the box shows no mark.
    emit panel->sceneBoxes()[0]->delScene();
    emit panel->sceneBoxes()[0]->delScene();
    ASSERT_TRUE(EventWait::spinUntil([&] { return !scene->skippedByOptimization.load(); }, TestEnv::scaledMs(20000)));
    enter(box);
    leave(box);
    EXPECT_TRUE(sleep->isHidden());
}

TEST_F(SceneWidgetsTest, TheConfigureButtonReusesOneWindowAndDeletionTakesItAlong)
{
    const QString schema = perSlotTemplate("Three");
    panel->addScene(schema, false);
    panel->addScene(schema, false);
    panel->addScene(schema, false);
    SceneBox* box = panel->sceneBoxes()[1];

    box->configButton()->click();
    QPointer<QWidget> window = box->configWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Scene Configuration");
    window->findChild<QPushButton*>("btnClose")->click();
    EXPECT_FALSE(window->isVisible());
    box->configButton()->click();
    EXPECT_EQ(box->configWindow(), window.data());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(box->scene()->watchers.load(), 1);

    // Deleting the box deletes its window; a box never configured deletes cleanly.
    box->deleteButton()->click();
    SceneBox* plain = panel->sceneBoxes()[1];
    plain->deleteButton()->click();
    EventWait::spin(20);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(panel->sceneBoxes().size(), 1);
    EXPECT_EQ(engine->scene->scenes().size(), 1);
}

TEST_F(SceneWidgetsTest, ABoxShortcutWorksFromAConfigurationWindow)
{
    const QString schema = perSlotTemplate("Three");
    panel->addScene(schema, false);
    panel->addScene(schema, false);
    panel->show();
    SceneBox* first = panel->sceneBoxes()[0];
    first->onSceneConfig();
    QWidget* window = first->configWindow();
    window->activateWindow();
    QTest::qWaitForWindowExposed(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(panel->activeBox(), panel->sceneBoxes()[1]);
    // The simulated Ctrl stays in the application's modifier state until the
    // next key press without it; later tests read that state.
    QTest::keyClick(window, Qt::Key_F24);
    EXPECT_EQ(QApplication::keyboardModifiers(), Qt::NoModifier);
}

TEST_F(SceneWidgetsTest, TheConfigurationWindowEditsItsSceneOnly)
{
    const QString schema = perSlotTemplate("Three");
    QStringList names;
    if (TransitionsManager* t = TransitionsManager::instance())
        names = t->transitions().keys();
    ASSERT_GE(names.size(), 2) << "the build's transition masks are missing";

    // The scene's transition as it opens, and the item that shows it.
    const struct
    {
        bool enabled;
        QString transition;
        int index;
    } opens[] = {{false, QString(), 0}, {false, names[1], 0}, {true, names[1], 2}, {true, "Gone.jpg", 0}};
    for (const auto& c : opens) {
        Scene* scene = panel->addScene(schema, false);
        scene->transitionEnabled = c.enabled;
        scene->transition = c.transition;
        SceneConfigWindow window(scene);
        auto* combo = window.findChild<QComboBox*>("transitionComboBox");
        EXPECT_EQ(combo->itemText(0), "None");
        EXPECT_EQ(combo->count(), names.size() + 1);
        EXPECT_EQ(combo->currentIndex(), c.index) << c.transition.toStdString();
        // Opening never changes the scene.
        EXPECT_EQ(scene->transitionEnabled, c.enabled);
        EXPECT_EQ(scene->transition, c.transition);
    }

    Scene* scene = panel->addScene(schema, false);
    Scene* other = panel->sceneBoxes()[0]->scene();
    SceneConfigWindow window(scene);
    auto* combo = window.findChild<QComboBox*>("transitionComboBox");
    combo->setCurrentIndex(1);
    EXPECT_TRUE(scene->transitionEnabled);
    EXPECT_EQ(scene->transition, names[0]);
    combo->setCurrentIndex(0);
    EXPECT_FALSE(scene->transitionEnabled);

    ASSERT_TRUE(scene->showBorder);
    window.findChild<QCheckBox*>("chkShowBorder")->click();
    EXPECT_FALSE(scene->showBorder);
    window.findChild<QCheckBox*>("chkMediaAutoStart")->click();
    EXPECT_TRUE(scene->mediaAutoStart);
    EXPECT_TRUE(other->showBorder);
    EXPECT_FALSE(other->mediaAutoStart);

    // Its slot widgets lie over the stretched preview's slots.
    window.resize(700, 500);
    window.show();
    EventWait::spin(20);
    ASSERT_EQ(window.slotWidgets().size(), 3);
    for (SlotWidget* w : window.slotWidgets())
        EXPECT_EQ(w->geometry(), MainSceneWidget::slotRect(w->slot()->rect, window.preview()->geometry()));
    EXPECT_EQ(window.size(), QSize(700, 500));
}

TEST_F(SceneWidgetsTest, ConfigurationWindowSizeFollowsTheWorkSize)
{
    SceneConfigWindow window(panel->addScene(perSlotTemplate("Three"), false));
    EXPECT_EQ(window.size(), QSize(688, 448));
}

TEST_F(SquareSceneWidgetsTest, ConfigurationWindowSizeFollowsTheWorkSize)
{
    SceneConfigWindow window(panel->addScene(perSlotTemplate("Three"), false));
    EXPECT_EQ(window.size(), QSize(556, 600));
}

TEST_F(SceneWidgetsTest, SlotWidgetsAreStackedSoTheSlotDrawnOnTopIsOnTop)
{
    const struct
    {
        QString schema;
        int kind;
        bool reversed;
    } cases[] = {{perSlotTemplate("Three"), 20, false}, {twoImageTemplate(), 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema.toStdString());
        Scene* scene = panel->addScene(c.schema, false);
        ASSERT_EQ(scene->schemaKind, c.kind);
        ASSERT_GE(scene->sceneSlots.size(), 2);
        QWidget host;
        host.resize(640, 360);
        const QList<SlotWidget*> made = MainSceneWidget::makeSlotWidgets(scene, &host);
        ASSERT_EQ(made.size(), scene->sceneSlots.size());
        for (int i = 0; i < made.size(); ++i) {
            const int slot = c.reversed ? made.size() - 1 - i : i;
            EXPECT_EQ(made[i]->slot(), scene->sceneSlots[slot]);
        }
        // Later children are drawn above earlier ones.
        const QList<SlotWidget*> children = host.findChildren<SlotWidget*>(QString(), Qt::FindDirectChildrenOnly);
        EXPECT_EQ(children.last()->slot(), c.reversed ? scene->sceneSlots.first() : scene->sceneSlots.last());
    }
}

TEST_F(SceneWidgetsTest, TheSlotWidgetPageFollowsThePointerAndTheChanges)
{
    const QString schema = perSlotTemplate("Three");
    panel->addScene(schema, false);
    panel->show();
    MainSceneWidget* preview = panel->mainPreview();
    ASSERT_EQ(preview->slotWidgets().size(), 3);
    SlotWidget* w = preview->slotWidgets()[0];
    SlotButtonsWidget* buttons = w->buttons();
    auto* insertRow = buttons->findChild<QWidget*>("frmFirstRow");
    auto* commandRow = buttons->findChild<QWidget*>("frmSecondRow");
    // The screen button reads the held keys: none here.
    ASSERT_EQ(QApplication::keyboardModifiers(), Qt::NoModifier);

    // Event, then the page it leaves.
    const struct
    {
        const char* event;
        int page;
    } steps[] = {
        {"built empty", 1},  {"leave", 0}, {"leave", 0},  {"enter", 1},  {"screen", 1},
        {"leave", 0},        {"enter", 1}, {"remove", 1}, {"leave", 0},  {"remove", 0},
        {"enter", 1},        {"screen", 1}, {"crop", 2},  {"selected", 1},
    };
    for (const auto& s : steps) {
        const QString e = s.event;
        if (e == "leave")
            leave(w);
        else if (e == "enter")
            enter(w);
        else if (e == "screen")
            w->onInsertScreenCapture();
        else if (e == "remove")
            w->onRemoveSource();
        else if (e == "crop")
            emit buttons->cropClicked();
        else if (e == "selected")
            w->onRegionSelected(QRect(QPoint(0, 0), QPoint(w->width() / 2 - 1, w->height() - 1)));
        EXPECT_EQ(w->page(), s.page) << "after " << s.event;
    }

    // A plain click on the screen button takes the capture zone with the program's pointer.
    EXPECT_EQ(w->slot()->type, "SCREEN");
    EXPECT_EQ(w->slot()->name, "SCREENAREA_0_NEEDCURSOR");
    EXPECT_TRUE(insertRow->isHidden());
    EXPECT_FALSE(commandRow->isHidden());
    // The selection reached the slot as a crop.
    const QRectF cropped =
        SlotWidget::cropFromSelection(QRect(QPoint(0, 0), QPoint(w->width() / 2 - 1, w->height() - 1)), w->size());
    EXPECT_FALSE(cropped.isEmpty());
    EXPECT_EQ(w->slot()->cropRect, cropped);

    w->onRemoveSource();
    EXPECT_EQ(w->slot()->source(), nullptr);
    EXPECT_FALSE(insertRow->isHidden());
    EXPECT_TRUE(commandRow->isHidden());

    // A filled slot's widget starts on the empty page.
    w->onInsertScreenCapture();
    SlotWidget filled(w->slot(), nullptr);
    EXPECT_EQ(filled.page(), 0);
}

TEST_F(SceneWidgetsTest, HoveringOneSlotsButtonsHidesTheOtherSlots)
{
    panel->addScene(perSlotTemplate("Three"), false);
    panel->show();
    const QList<SlotWidget*> widgets = panel->mainPreview()->slotWidgets();
    ASSERT_EQ(widgets.size(), 3);
    QWidget* row = widgets[1]->buttons()->findChild<SlotButtonsFrame*>("frmFirstRow");
    ASSERT_NE(row, nullptr);
    enter(row);
    EXPECT_TRUE(widgets[0]->isHidden());
    EXPECT_FALSE(widgets[1]->isHidden());
    EXPECT_TRUE(widgets[2]->isHidden());
    leave(row);
    for (SlotWidget* w : widgets)
        EXPECT_FALSE(w->isHidden());
    // Over the slot but outside both rows: nothing is hidden.
    enter(widgets[1]);
    for (SlotWidget* w : widgets)
        EXPECT_FALSE(w->isHidden());
}

TEST_F(SceneWidgetsTest, EachSourceTypeGetsItsCommandButtons)
{
    Scene* scene = panel->addScene(perSlotTemplate("Three"), false);
    SlotWidget* w = panel->mainPreview()->slotWidgets()[0];
    QWidget* commands = w->buttons()->findChild<QWidget*>("frmSecondRow");
    const QStringList first = {":filter", ":crop", ":remove"};
    const struct
    {
        const char* type;
        QStringList second;
    } cases[] = {
        {"SCREEN", {}},
        {"CAM", {":chroma", ":cam_setup"}},
        {"VIDEO", {":chroma", ":rewind", ":loop_off", ":play"}},
        {"IMAGE", {":LEFT", ":SLIDES", ":RIGHT"}},
        {"CALL", {":cam_setup"}},
    };
    for (const auto& c : cases) {
        w->insertSource(c.type, QString("source-%1").arg(c.type), QVariant());
        ASSERT_NE(scene->sceneSlots[0]->source(), nullptr) << c.type;
        EXPECT_EQ(rowPictures(commands), first + c.second) << c.type;
        EXPECT_EQ(w->page(), 1);
    }
}

TEST_F(SceneWidgetsTest, TheFileButtonSortsFilesAndRemembersTheFolder)
{
    panel->addScene(perSlotTemplate("Three"), false);
    SlotWidget* w = panel->mainPreview()->slotWidgets()[0];
    SettingsManager settings("MainWindow");
    // The chosen file, then the slot's type afterwards (empty: nothing inserted).
    const struct
    {
        QString file;
        QString type;
    } cases[] = {
        {dir.filePath("CLIP.MOV"), "VIDEO"},
        {dir.filePath("photo.JPG"), "IMAGE"},
        {dir.filePath("song.m4a"), "VIDEO"},
        {dir.filePath("notes.txt"), ""},
    };
    for (const auto& c : cases) {
        w->onRemoveSource();
        shell.fileAnswer = c.file;
        w->onInsertVideo();
        EXPECT_EQ(w->slot()->source() ? w->slot()->type : QString(), c.type) << c.file.toStdString();
        if (!c.type.isEmpty())
            EXPECT_EQ(w->slot()->name, c.file);
        EXPECT_EQ(settings.getStringValue("video_default_dir"), c.file);
    }
    // Cancelled: nothing changes, the folder setting included.
    shell.fileAnswer.clear();
    w->onInsertVideo();
    EXPECT_EQ(w->slot()->source(), nullptr);
    EXPECT_EQ(settings.getStringValue("video_default_dir"), dir.filePath("notes.txt"));
    EXPECT_EQ(shell.fileDialogs.value(0), "Add Video or Image");
}

TEST_F(SceneWidgetsTest, TheGuestButtonPutsTheChosenRoomIntoTheSlotAndItsSetupButtonShowsTheCallPanel)
{
    panel->addScene(perSlotTemplate("Three"), false);
    SlotWidget* w = panel->mainPreview()->slotWidgets()[0];
    auto button = [](QWidget* row, const QString& picture) -> QPushButton* {
        for (QPushButton* b : row->findChildren<QPushButton*>())
            if (b->property("picture").toString() == picture)
                return b;
        return nullptr;
    };
    QPushButton* guest = button(w->buttons()->findChild<QWidget*>("frmFirstRow"), ":guest");
    ASSERT_NE(guest, nullptr);

    // The operator closes the room chooser: the slot stays empty.
    shell.onDialog = [](QDialog* d) { d->reject(); };
    guest->click();
    EXPECT_EQ(shell.dialogs, QStringList{"CallRoomSelectDialog"});
    EXPECT_EQ(w->slot()->source(), nullptr);

    // Room B chosen: the slot takes the "CALL" source named "B", with no info.
    shell.onDialog = [](QDialog* d) {
        if (auto* chooser = qobject_cast<CallRoomSelectDialog*>(d))
            chooser->roomButtons()[1]->click();
    };
    guest->click();
    ASSERT_NE(w->slot()->source(), nullptr);
    EXPECT_EQ(w->slot()->type, "CALL");
    EXPECT_EQ(w->slot()->name, "B");
    const QJsonObject saved = w->slot()->source()->getPersistentInfo();
    EXPECT_EQ(saved["type"].toString(), "CALL");
    EXPECT_EQ(saved["name"].toString(), "B");
    EXPECT_TRUE(saved["ainfo"].isNull());

    // The guest slot's setup button brings the call panel up.
    CallPanel::instance()->hide();
    QPushButton* setup = button(w->buttons()->findChild<QWidget*>("frmSecondRow"), ":cam_setup");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->toolTip(), "Guest room setup");
    setup->click();
    EXPECT_TRUE(CallPanel::instance()->isVisible());
    CallPanel::instance()->hide();
}

TEST_F(SceneWidgetsTest, TheCameraButtonInsertsTheWholeDeviceEntry)
{
    panel->addScene(perSlotTemplate("Three"), false);
    SlotWidget* w = panel->mainPreview()->slotWidgets()[0];
    const QString entry = "Desk Camera#msp#usb-0000:00:14.0-1";
    const auto saved = CaptureSelectDialog::listDevices;
    CaptureSelectDialog::listDevices = [entry](CaptureDeviceType) { return QStringList{entry}; };

    shell.onDialog = [](QDialog* d) { d->findChild<QPushButton*>("btnCancel")->click(); };
    w->onInsertCamera();
    EXPECT_EQ(w->slot()->source(), nullptr);

    shell.onDialog = [](QDialog* d) {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->property("DEVICE").isValid())
                b->click();
    };
    w->onInsertCamera();
    CaptureSelectDialog::listDevices = saved;
    EXPECT_EQ(shell.dialogs, QStringList({"CaptureSelectDialog", "CaptureSelectDialog"}));
    EXPECT_EQ(w->slot()->type, "CAM");
    EXPECT_EQ(w->slot()->name, entry);
}

TEST_F(SceneWidgetsTest, APicturesSlideButtonsStepThroughItsFolderAndOpenTheSlideManager)
{
    // The real picture source and slide manager in place of the stand-in.
    EngineFactory::setSourceMaker("ImageSource", [](const QString&, const QString&, const QVariant&) {
        auto* src = new ImageSource();
        MadeSource made;
        made.object = src;
        made.video = src;
        return made;
    });
    ImageSource::makeSlidesSetup = [](const QString& file) -> QWidget* { return new SlidesSetup(file, nullptr); };
    QDir(dir.path()).mkpath("slides");
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        QImage p(16, 9, QImage::Format_ARGB32);
        p.fill(Qt::green);
        ASSERT_TRUE(p.save(dir.filePath(QString("slides/") + name)));
    }
    Scene* scene = panel->addScene(perSlotTemplate("Three"), false);
    SlotWidget* w = panel->mainPreview()->slotWidgets()[0];
    w->insertSource("IMAGE", dir.filePath("slides/a.png"), QVariant());
    auto* src = dynamic_cast<ImageSource*>(scene->sceneSlots[0]->source());
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->getFile(), dir.filePath("slides/a.png"));
    auto button = [&](const QString& picture) -> QPushButton* {
        for (QPushButton* b : w->buttons()->findChildren<QPushButton*>())
            if (b->property("picture").toString() == picture)
                return b;
        return nullptr;
    };
    ASSERT_TRUE(button(":RIGHT") && button(":LEFT") && button(":SLIDES"));
    // The slide manager starts with no slide chosen: forward takes the first,
    // back from the first wraps to the last.
    const QDir slides(dir.filePath("slides"));
    button(":RIGHT")->click();
    EXPECT_EQ(src->getFile(), slides.absoluteFilePath("a.png"));
    button(":RIGHT")->click();
    EXPECT_EQ(src->getFile(), slides.absoluteFilePath("b.png"));
    button(":LEFT")->click();
    button(":LEFT")->click();
    EXPECT_EQ(src->getFile(), slides.absoluteFilePath("c.png"));
    button(":SLIDES")->click();
    ASSERT_NE(src->slidesWindow(), nullptr);
    EXPECT_TRUE(src->slidesWindow()->isVisible());
    w->onRemoveSource();
    ImageSource::makeSlidesSetup = nullptr;
}

// The main preview shows the scene on air and each box's thumbnail its own
// scene, every one upright, as the painted pictures show.
TEST_F(SceneWidgetsTest, ThePreviewAndEachThumbnailShowTheirOwnSceneUpright)
{
    // One slot over the whole picture, so the source fills the scene.
    QDir(dir.path()).mkpath("Full");
    QImage frame(32, 18, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    ASSERT_TRUE(frame.save(dir.filePath("Full/scene.png")));
    QImage whole(32, 18, QImage::Format_ARGB32);
    whole.fill(Qt::black);
    ASSERT_TRUE(whole.save(dir.filePath("Full/slot_1.png")));

    struct Look
    {
        const char* name;
        QColor top, bottom;
    };
    const Look looks[] = {{"on air", QColor(230, 40, 20), QColor(20, 40, 230)},
                          {"idle", QColor(30, 200, 40), QColor(220, 210, 30)}};
    for (const Look& look : looks) {
        SceneBox* box = panel->addScene(dir.filePath("Full/scene.png"), false) ? panel->sceneBoxes().last() : nullptr;
        ASSERT_NE(box, nullptr);
        box->scene()->sceneSlots[0]->insertSource("IMAGE", look.name, QVariant());
        SceneTestSource* s = engine->source(look.name);
        ASSERT_NE(s, nullptr);
        QImage p(64, 36, QImage::Format_ARGB32);
        p.fill(look.bottom);
        QPainter(&p).fillRect(QRect(0, 0, 64, 18), look.top);
        s->pushVideoData(30, true, reinterpret_cast<char*>(p.bits()), p.width(), p.height(), int(p.sizeInBytes()));
    }
    // The first scene added goes on air by itself.
    if (!panel->sceneBoxes()[0]->hasVisibleStyle())
        panel->sceneBoxes()[0]->onPbVisibleClicked();
    ASSERT_TRUE(panel->sceneBoxes()[0]->hasVisibleStyle());
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));

    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 16 && std::abs(a.green() - b.green()) <= 16
               && std::abs(a.blue() - b.blue()) <= 16;
    };
    // Upright: the top colour over the upper half, the bottom one below.
    const auto shows = [&](GLWidget* w, const Look& look) {
        if (w->shownFrame() == 0)
            return false;
        const QImage shot = w->grab().toImage();
        const int W = shot.width(), H = shot.height();
        return near(shot.pixelColor(W / 2, H / 4), look.top) && near(shot.pixelColor(W / 4, H / 8), look.top)
               && near(shot.pixelColor(W / 2, 3 * H / 4), look.bottom)
               && near(shot.pixelColor(3 * W / 4, 7 * H / 8), look.bottom);
    };
    GLWidget* programme = panel->mainPreview()->preview();
    GLWidget* onAir = panel->sceneBoxes()[0]->thumbnail();
    GLWidget* idle = panel->sceneBoxes()[1]->thumbnail();
    EXPECT_TRUE(EventWait::spinUntil([&] { return shows(programme, looks[0]); }, TestEnv::scaledMs(30000)))
        << "the main preview does not show the scene on air upright";
    EXPECT_TRUE(EventWait::spinUntil([&] { return shows(onAir, looks[0]); }, TestEnv::scaledMs(30000)))
        << "the box on air does not show its scene upright";
    EXPECT_TRUE(EventWait::spinUntil([&] { return shows(idle, looks[1]); }, TestEnv::scaledMs(30000)))
        << "the idle box does not show its own scene upright";
    // Each thumbnail is read back at its own size, not the work size.
    EXPECT_EQ(idle->currentWant().size, idle->size() * idle->devicePixelRatioF());
}
