// The main panel's scene strip: restoring a layout with the real device
// layer, deleting a scene, the strip's numbers and shortcuts, the layout
// file's safe writing; and the slot widget's arithmetic.
#include "core/MainScene.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "sceneui/MainPanel.h"
#include "sceneui/MainSceneWidget.h"
#include "sceneui/SceneBox.h"
#include "sceneui/SlotWidget.h"
#include "tests/support/ComposingEngine.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Builds a main panel over a real engine and supplies the files it works on: slot templates,
// layout files and their JSON entries, all in one temporary folder. The tests drive the panel
// through its own calls and signals without showing it, then check its boxes, the engine's scenes
// and the manager's log against each other.
class MainPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): the panel's previews need one";
        engine.reset(new ComposingEngine);
        panel.reset(new MainPanel);
        panel->resize(1000, 700);
    }
    void TearDown() override
    {
        // The panel goes first because its boxes and previews refer to scenes that the engine
        // holds.
        panel.reset();
        engine.reset();
    }

    // A per-slot template with three slots side by side.
    QString makeTemplate(const QString& folder)
    {
        QDir(dir.path()).mkpath(folder);
        QImage frame(32, 18, QImage::Format_ARGB32);
        frame.fill(Qt::transparent);
        const QString path = dir.filePath(folder + "/scene.png");
        EXPECT_TRUE(frame.save(path));
        for (int i = 1; i <= 3; ++i) {
            QImage slot(32, 18, QImage::Format_ARGB32);
            slot.fill(Qt::white);
            // Black marks the slot: 8 columns wide, starting at 0, 10 and 20 for the three files.
            // The painter is a temporary that ends with this statement, so the image is no longer
            // being painted on when it is saved.
            QPainter(&slot).fillRect(QRect((i - 1) * 10, 0, 8, 18), Qt::black);
            EXPECT_TRUE(slot.save(dir.filePath(QString("%1/slot_%2.png").arg(folder).arg(i))));
        }
        return path;
    }
    // The file is closed as the function returns, so the bytes are on disk when the caller uses
    // the path. Without bytes the file is empty, which is enough where only its existence and name
    // count.
    QString makeFile(const QString& name, const QByteArray& bytes = QByteArray())
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QJsonObject slotEntry(const QString& type, const QString& name, const QString& crop = QString())
    {
        QJsonObject source{{"type", type}, {"name", name}, {"ainfo", ""}};
        return QJsonObject{{"videosource", source}, {"crop", crop}};
    }

    QTemporaryDir dir;
    std::unique_ptr<ComposingEngine> engine;
    std::unique_ptr<MainPanel> panel;
};

} // namespace

TEST_F(MainPanelTest, RestoreKeepsTheScenesWhoseSchemaExistsAndTheSourcesThatAreThere)
{
    const QString schema = makeTemplate("Three");
    const QString picture = makeFile("still.png");
    const QString camera = "Nowhere Camera#msp#/dev/video-nowhere";
    // One slot for each outcome: a camera that is absent, a picture whose crop has too few parts,
    // and a source that is null.
    QJsonArray slotList{slotEntry("CAM", camera), slotEntry("IMAGE", picture, "0.1;0.2;0.5"),
                     QJsonObject{{"videosource", QJsonValue(QJsonValue::Null)}}};
    // The second scene names a schema file that does not exist, and the third has no schema at
    // all; both must be dropped without stopping the restore.
    QJsonArray scenes{QJsonObject{{"schema", schema}, {"slots", slotList}, {"show_border", false}},
                      QJsonObject{{"schema", dir.filePath("Gone/scene.png")}, {"slots", QJsonArray()}},
                      QJsonObject{{"slots", QJsonArray()}}};
    // Through a layout file, as at start.
    const QString layout = makeFile("last_scene.txt", QJsonDocument(QJsonObject{{"scenes", scenes}}).toJson());
    panel->restoreStateFromFile(layout);

    // Only the scene whose schema exists comes back, and becomes active.
    ASSERT_EQ(panel->sceneBoxes().size(), 1);
    Scene* scene = panel->sceneBoxes()[0]->scene();
    EXPECT_EQ(panel->activeBox(), panel->sceneBoxes()[0]);
    EXPECT_EQ(engine->scene->scenes(), QList<Scene*>({scene}));
    EXPECT_FALSE(scene->showBorder);
    // Asserted because the slots are indexed below. All three exist even where their source could
    // not be restored, so a slot keeps its position.
    ASSERT_EQ(scene->sceneSlots.size(), 3);

    // This machine has no such camera: its slot stays empty and the log says so.
    EXPECT_EQ(scene->sceneSlots[0]->source(), nullptr);
    EXPECT_TRUE(engine->manager.getLogs().contains("RESTORE - NOT FOUND CAM:" + camera));
    // The picture comes back; a crop of three parts is no crop.
    EXPECT_NE(scene->sceneSlots[1]->source(), nullptr);
    EXPECT_EQ(scene->sceneSlots[1]->name, picture);
    EXPECT_TRUE(scene->sceneSlots[1]->pendingCrop.isEmpty());
    EXPECT_TRUE(scene->sceneSlots[1]->cropRect.isEmpty());
    EXPECT_EQ(scene->sceneSlots[2]->source(), nullptr);
    EXPECT_EQ(scene->extraFrames.load(), 50);

    // A second restore adds after the scenes already there.
    panel->restoreState(QJsonObject{{"scenes", QJsonArray{QJsonObject{{"schema", schema}}}}});
    EXPECT_EQ(panel->sceneBoxes().size(), 2);
    // The scene restored later does not take over: the first box stays active.
    EXPECT_EQ(panel->activeBox(), panel->sceneBoxes()[0]);
}

TEST_F(MainPanelTest, DeletingTheSecondOfThreeRenumbersAndReleasesItsSources)
{
    const QString schema = makeTemplate("Three");
    const QString picture = makeFile("second.png");
    for (int i = 0; i < 3; ++i)
        panel->addScene(schema, false);
    // A copy from before the deletion, so boxes[2] still names the former third box once the
    // panel's own list has shrunk. boxes[1] must not be used after its delScene signal.
    const QList<SceneBox*> boxes = panel->sceneBoxes();
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(panel->activeBox(), boxes[0]); // the first only
    // The source is registered under the picture's path, which is the key used to look it up here
    // and to see it go.
    boxes[1]->scene()->sceneSlots[0]->insertSource("IMAGE", picture, QString());
    ASSERT_NE(engine->manager.findSource(picture), nullptr);

    // The signal is handled before emit returns, so the strip can be checked at once; only the
    // release of the source takes longer and is waited for.
    emit boxes[1]->delScene();
    ASSERT_EQ(panel->sceneBoxes().size(), 2);
    EXPECT_EQ(panel->sceneBoxes()[1], boxes[2]);
    EXPECT_EQ(engine->scene->scenes(), QList<Scene*>({boxes[0]->scene(), boxes[2]->scene()}));
    ASSERT_EQ(panel->numberLabels().size(), 2);
    EXPECT_EQ(panel->numberLabels()[0]->text(), "Ctrl 1");
    EXPECT_EQ(panel->numberLabels()[1]->text(), "Ctrl 2");
    ASSERT_NE(boxes[2]->shortcut(), nullptr);
    // The box had the third number before, so its shortcut must be set anew along with the label.
    // The application-wide context makes the key work whichever window of the program has the
    // focus.
    EXPECT_EQ(boxes[2]->shortcut()->key(), QKeySequence("Ctrl+2"));
    EXPECT_EQ(boxes[2]->shortcut()->context(), Qt::ApplicationShortcut);

    // Its picture source goes back to the registry once no frame can be drawing it.
    EXPECT_TRUE(EventWait::spinUntil([&] { return engine->manager.findSource(picture) == nullptr; }, 10000))
        << "the deleted scene's source is still registered";

    // The former third box now answers Ctrl+2: it becomes active.
    emit boxes[2]->shortcut()->activated();
    EXPECT_EQ(panel->activeBox(), boxes[2]);
    EXPECT_EQ(boxes[2]->hasVisibleStyle(), true);
    EXPECT_EQ(boxes[0]->hasVisibleStyle(), false);
    // Pressing it again leaves no scene active.
    emit boxes[2]->shortcut()->activated();
    EXPECT_EQ(panel->activeBox(), nullptr);
    // The preview's slot widgets belong to the active scene, so with none active there must be
    // none left.
    EXPECT_TRUE(panel->mainPreview()->slotWidgets().isEmpty());
}

TEST_F(MainPanelTest, TheTenthBoxHasANumberButNoSingleKey)
{
    const QString schema = makeTemplate("Three");
    // isHidden tells whether the label itself was hidden. isVisible would be false throughout,
    // since the panel is never shown.
    EXPECT_FALSE(panel->hintLabel()->isHidden());
    for (int i = 0; i < 10; ++i)
        panel->addScene(schema, false);
    EXPECT_TRUE(panel->hintLabel()->isHidden());
    EXPECT_EQ(panel->numberLabels()[9]->text(), "Ctrl 10");
    // "Ctrl+10" names no single key: neither Ctrl+1 nor Ctrl+0 reaches the tenth box.
    const QKeySequence tenth = panel->sceneBoxes()[9]->shortcut()->key();
    EXPECT_NE(tenth, QKeySequence(Qt::CTRL + Qt::Key_1));
    EXPECT_NE(tenth, QKeySequence(Qt::CTRL + Qt::Key_0));
    // The ninth box is the last one that a single digit can reach.
    EXPECT_EQ(panel->sceneBoxes()[8]->shortcut()->key(), QKeySequence(Qt::CTRL + Qt::Key_9));
}

TEST_F(MainPanelTest, TheLayoutFileIsWrittenWholeAndAnUnreadableOneIsKeptAside)
{
    const QString schema = makeTemplate("Three");
    panel->addScene(schema, false);
    const QString path = dir.filePath("last_scene.txt");
    ASSERT_TRUE(panel->saveStateToFile(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    // Reading the file back and comparing it with the state in memory shows that nothing was lost
    // or cut short on the way.
    EXPECT_EQ(written, panel->saveState());
    EXPECT_EQ(written["scenes"].toArray().size(), 1);

    // A folder that cannot take the file: the old file stays as it was.
    EXPECT_FALSE(panel->saveStateToFile(dir.filePath("missing-folder/last_scene.txt")));

    // A broken layout restores nothing, is copied aside and named in the log.
    const QString broken = makeFile("broken.txt", "{\"scenes\": [ {\"schema\": ");
    // A second panel, so the scene already in the first one cannot be mistaken for something
    // restored.
    MainPanel other;
    const int before = other.sceneBoxes().size();
    other.restoreStateFromFile(broken);
    EXPECT_EQ(other.sceneBoxes().size(), before);
    const QStringList aside = QDir(dir.path()).entryList({"broken.txt.unreadable-*"});
    // Exactly one copy is made, and its name is needed below to read it and to find it in the log.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"scenes\": [ {\"schema\": "));
    bool logged = false;
    // One line must name both the broken file and its copy, so that a reader of the log can find
    // the saved bytes.
    for (const QString& line : engine->manager.getLogs())
        logged = logged || (line.startsWith("SCENE LAYOUT NOT PARSED: " + broken) && line.contains(aside[0]));
    EXPECT_TRUE(logged);

    // A missing file is simply nothing to restore.
    other.restoreStateFromFile(dir.filePath("none.txt"));
    // Nothing is copied aside either: a missing file is not treated like a broken one.
    EXPECT_EQ(QDir(dir.path()).entryList({"none.txt*"}).size(), 0);
}

TEST(MainPanelPlacement, TheStripFollowsThePanelSize)
{
    // 1000 x 700, 16:9: preview 850 x 489 (0.7 x 700 truncates below 490); boxes 168 high, 298 wide.
    const MainPanel::Placement p = MainPanel::normalPlacement(QSize(1000, 700), 2, false, 10);
    EXPECT_EQ(p.preview, QRect(0, 0, 850, 489));
    // The column starts 10 past the preview and ends 5 short of the panel's right side: 860 + 135
    // = 995. It begins 10 above the panel and ends level with the preview's bottom, hence 489 + 10
    // = 499.
    EXPECT_EQ(p.audio, QRect(860, -10, 135, 499));
    ASSERT_EQ(p.boxes.size(), 2);
    EXPECT_EQ(p.boxes[0], QRect(0, 498, 298, 168));
    // The second box follows after a gap of 3: 298 + 3 = 301. The buttons sit under the boxes, 4
    // below their bottom: 498 + 168 + 4 = 670.
    EXPECT_EQ(p.boxes[1], QRect(301, 498, 298, 168));
    EXPECT_EQ(p.configButtons[1], QPoint(306, 670));
    EXPECT_EQ(p.deleteButtons[1], QPoint(301 + 298 - 15, 670));
    // A QRect built from two points includes both, so this label is 263 wide and 15 high.
    EXPECT_EQ(p.labels[0], QRect(QPoint(25, 668), QPoint(287, 682)));
    // The hint has a place with one box and gets a null rectangle with two.
    EXPECT_TRUE(p.hint.isNull());
    EXPECT_FALSE(MainPanel::normalPlacement(QSize(1000, 700), 1, false, 10).hint.isNull());

    const MainPanel::Placement g = MainPanel::gridPlacement(QSize(1200, 800), 4, false, 10);
    // Cells of 300 x 168, three to a row.
    EXPECT_EQ(g.boxes[2], QRect(610, 0, 300, 168));
    // The columns step by 305, so a fourth box in the first row would end at 915 + 300 = 1215,
    // past the width of 1200. It starts the second row instead, at 168 + 25 = 193.
    EXPECT_EQ(g.boxes[3], QRect(0, 193, 300, 168));
}

TEST(SlotWidgetArithmetic, FilesAreClassifiedByTheirSuffix)
{
    // Only the last suffix counts and its case does not matter. Audio is classed as VIDEO, while
    // clip.mov.txt, a name without a dot and a dot that belongs to a folder all give an empty
    // type.
    const struct
    {
        const char* file;
        const char* type;
    } cases[] = {
        {"/media/CLIP.MOV", "VIDEO"}, {"/media/photo.JPG", "IMAGE"}, {"/media/song.m4a", "VIDEO"},
        {"/media/tone.wav", "VIDEO"}, {"/media/logo.png", "IMAGE"},  {"/media/notes.txt", ""},
        {"/media/clip.mov.txt", ""},  {"/media/archivemov", ""},     {"/media/movie.mp4/readme", ""},
        {"/media/noext", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlotWidget::fileType(c.file), QString(c.type)) << c.file;
    EXPECT_EQ(SlotWidget::fileFilter(),
              "Video Audio and Image files (*.mov *.mp4 *.mp3 *.wav *.m4v *.m4a *.png *.jpg *.bmp);;"
              "Video/Audio files (*.mov *.mp4 *.mp3 *.wav *.m4v *.m4a);;Image files (*.png *.jpg *.bmp)");
}

TEST(SlotWidgetArithmetic, ASelectionBecomesACropFromTheBottomLeft)
{
    // Both corners belong to the selection, so it is 200 x 200. Measured from the bottom, y is
    // (300 - 50 - 200) / 300, a sixth, and the height is 200 / 300. Such fractions are not exact
    // in binary, so the comparison is in float with a small tolerance.
    const QRectF crop = SlotWidget::cropFromSelection(QRect(QPoint(100, 50), QPoint(299, 249)), QSize(400, 300));
    EXPECT_FLOAT_EQ(float(crop.x()), 0.25f);
    EXPECT_FLOAT_EQ(float(crop.y()), 0.16666667f);
    EXPECT_FLOAT_EQ(float(crop.width()), 0.5f);
    EXPECT_FLOAT_EQ(float(crop.height()), 0.6666667f);
    // The selector's Reset: an empty rectangle, which the slot takes as no crop.
    const QRectF reset = SlotWidget::cropFromSelection(QRect(QPoint(0, 0), QPoint(-1, -1)), QSize(400, 300));
    EXPECT_EQ(reset, QRectF(0, 1, 0, 0));
    EXPECT_TRUE(reset.isEmpty());
}

TEST(SlotWidgetArithmetic, TheWindowChooserAnswerNamesTheScreenSource)
{
    // -1000 stands for a chosen area, not a window: the name carries both cursor words although
    // both flags are false, and the info becomes 0. Any other number here goes into the name and
    // the info unchanged, and the flags decide which cursor words follow.
    EXPECT_EQ(SlotWidget::screenName(-1000, false, false), "SCREENAREA_0_NEEDCURSOR_SYSTEMCURSOR");
    EXPECT_EQ(SlotWidget::screenInfo(-1000), QVariant(0));
    EXPECT_EQ(SlotWidget::screenName(0, false, false), "SCREEN_0");
    EXPECT_EQ(SlotWidget::screenName(4711, true, false), "SCREEN_4711_NEEDCURSOR");
    EXPECT_EQ(SlotWidget::screenName(4711, true, true), "SCREEN_4711_NEEDCURSOR_SYSTEMCURSOR");
    EXPECT_EQ(SlotWidget::screenInfo(4711), QVariant(4711));
}
