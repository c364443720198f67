// The whole path through the real program's parts: the main window with the
// installed engine, a scene added from a template through the layout chooser,
// a movie file put into its slot through the slot's buttons, and the composed
// programme read back from the main preview.
#include "app/EngineSetup.h"
#include "app/MainWindow.h"
#include "app/ShellParts.h"
#include "core/EngineFactory.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "core/UserFolders.h"
#include "sceneui/GLWidget.h"
#include "sceneui/MainPanel.h"
#include "sceneui/MainSceneWidget.h"
#include "sceneui/SceneBox.h"
#include "sceneui/SceneSelectDialog.h"
#include "sceneui/SlotButtonsWidget.h"
#include "sceneui/SlotWidget.h"
#include "tests/support/EventWait.h"
#include "tests/support/FrameCounterMedia.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

bool isRed(QRgb c)
{
    return qRed(c) > 190 && qGreen(c) < 70 && qBlue(c) < 70;
}

// A template in the operator's own folder with one slot: the top right quarter.
QString makeCornerTemplate()
{
    const QString folder = getSettingsDir() + "/SCENES/Corner";
    QDir().mkpath(folder);
    QImage frame(64, 36, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    frame.save(folder + "/scene.png");
    QImage slot(64, 36, QImage::Format_ARGB32);
    slot.fill(Qt::white);
    QPainter(&slot).fillRect(QRect(32, 0, 32, 18), Qt::black);
    slot.save(folder + "/slot_1.png");
    return folder + "/scene.png";
}

} // namespace

TEST(MainWindowScenes, AMovieInATemplateSlotShowsWhereTheLayoutPutsIt)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "no X display (DISPLAY unset): scripts/test.sh starts Xvfb";
    QFile::remove(getSettingsDir() + "/mixer.ini");
    QTemporaryDir media;
    const QString movie = media.filePath("red.mp4");
    QString error;
    ASSERT_TRUE(FrameCounterMedia::makeFile(
        movie, {"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=30", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
        &error))
        << error.toStdString();
    const QString schema = makeCornerTemplate();

    TestShellSeam seam;
    // The layout chooser "runs": the operator clicks the corner template.
    seam.dialogAnswer = QDialog::Accepted;
    bool chose = false;
    seam.onDialog = [&](QDialog* dialog) {
        if (!qobject_cast<SceneSelectDialog*>(dialog))
            return;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->property("SCENE_FILE").toString() == schema) {
                b->click();
                chose = true;
                return;
            }
    };
    seam.fileAnswer = movie;

    installEngineParts();
    ShellParts parts = ShellParts::system();
    parts.listVideoDevices = [] { return QStringList(); };
    {
        MainWindow window(nullptr, parts);
        if (!window.engine())
            GTEST_SKIP() << "no default audio output on this machine (scripts/test.sh starts PulseAudio)";
        window.resize(1280, 800);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        MainPanel* panel = window.mainPanel();
        ASSERT_NE(panel, nullptr);
        const int before = panel->sceneBoxes().size();

        panel->onAddScene();
        ASSERT_TRUE(chose) << "the layout chooser did not list the operator's template";
        ASSERT_EQ(panel->sceneBoxes().size(), before + 1);
        SceneBox* box = panel->sceneBoxes().last();
        Scene* scene = box->scene();
        EXPECT_EQ(scene->schema, schema);
        ASSERT_EQ(scene->sceneSlots.size(), 1);

        // Put it on air by clicking its thumbnail, unless it already is (the first scene).
        if (panel->activeBox() != box)
            QTest::mouseClick(box->thumbnail(), Qt::LeftButton);
        ASSERT_EQ(panel->activeBox(), box);
        MainSceneWidget* preview = panel->mainPreview();
        ASSERT_EQ(preview->slotWidgets().size(), 1);
        SlotWidget* slotWidget = preview->slotWidgets()[0];
        // The slot's controls lie over the slot's part of the picture.
        const QRect picture = preview->preview()->geometry();
        EXPECT_EQ(slotWidget->geometry(), MainSceneWidget::slotRect(scene->sceneSlots[0]->rect, picture));
        EXPECT_NEAR(slotWidget->geometry().center().x(), picture.x() + 0.75 * picture.width(), 3);
        EXPECT_NEAR(slotWidget->geometry().center().y(), picture.y() + 0.25 * picture.height(), 3);

        // The operator clicks the empty slot's file button and picks the movie.
        QPushButton* fileButton = nullptr;
        for (QPushButton* b : slotWidget->buttons()->findChildren<QPushButton*>())
            if (b->property("picture").toString() == ":video")
                fileButton = b;
        ASSERT_NE(fileButton, nullptr);
        fileButton->click();
        EXPECT_EQ(seam.fileDialogs.value(0), "Add Video or Image");
        EXPECT_EQ(scene->sceneSlots[0]->type, "VIDEO");
        EXPECT_EQ(scene->sceneSlots[0]->name, movie);
        EXPECT_EQ(slotWidget->page(), 1);

        // The programme, as the main preview shows it: red in the top right
        // quarter, the background elsewhere.
        GLWidget* shown = preview->preview();
        QImage shot;
        const auto at = [&](double fx, double fy) {
            return shot.pixel(int(fx * (shot.width() - 1)), int(fy * (shot.height() - 1)));
        };
        const bool red = EventWait::spinUntil(
            [&] {
                if (shown->shownFrame() == 0)
                    return false;
                shot = shown->grab().toImage();
                return !shot.isNull() && isRed(at(0.75, 0.25));
            },
            TestEnv::scaledMs(30000));
        ASSERT_TRUE(red) << "the movie never showed in its slot";
        for (const auto& p : {std::make_pair(0.6, 0.1), std::make_pair(0.9, 0.4)})
            EXPECT_TRUE(isRed(at(p.first, p.second))) << "inside the slot at " << p.first << "," << p.second;
        for (const auto& p : {std::make_pair(0.25, 0.25), std::make_pair(0.25, 0.75), std::make_pair(0.75, 0.75)})
            EXPECT_FALSE(isRed(at(p.first, p.second))) << "outside the slot at " << p.first << "," << p.second;
        window.close();
    }
    EngineFactory::reset();
}
