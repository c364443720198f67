/*
 * Keeps the scene strip, the programme preview and the compositor's active scene in step. A scene
 * enters through addScene, whether picked by hand or restored, and leaves through
 * onDeleteSceneBox; both then renumber the labels and shortcuts from the order of `boxes` and lay
 * the strip out again. The place of everything is computed by two pure functions, one per mode,
 * and carried out by applyPlacement. A change of `active` goes with a change of the preview's slot
 * widgets and of the compositor's scene. Saving takes the scenes in strip order.
 */
#include "sceneui/MainPanel.h"
#include "core/IAudioSource.h"
#include "core/IManager.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/Scene.h"
#include "core/SceneLayoutDocument.h"
#include "core/SceneSlot.h"
#include "core/SettingsManager.h"
#include "sceneui/CAudioPanel.h"
#include "sceneui/GLWidget.h"
#include "sceneui/MainSceneWidget.h"
#include "sceneui/PreviewRepaint.h"
#include "sceneui/SceneBox.h"
#include "sceneui/SceneSelectDialog.h"
#include "sceneui/SceneUiShell.h"
#include "sources/CaptureDevices.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QOpenGLContext>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <cmath>

// True once the grid hint has been shown; shared by all panels, so it appears once per run.
bool MainPanel::can_show_tip = false;
// True once a grid window has been placed, so later openings leave it where the user moved it.
bool MainPanel::need_start_move = false;

// A window that gives no picture yields a null pixmap of height 0, and so counts as gone.
std::function<bool(unsigned)> MainPanel::windowShows = [](unsigned window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->grabWindow(WId(window)).height() >= 2;
};

std::function<QStringList()> MainPanel::listCameras = [] { return getVideoCaptureDevicesMac(); };

namespace {
void engineLog(const QString& text)
{
    qDebug() << text;
    if (global_manager)
        global_manager->logger_str(text);
}
}

MainPanel::MainPanel(QWidget* parent, std::function<void(QOpenGLContext*)> startClocks)
    : QWidget(parent), mainScene(global_manager ? global_manager->getMainScene() : nullptr),
      preview(new MainSceneWidget(mainScene, this)), repaint(new PreviewRepaint(this)), hint(new QLabel(this)),
      startClocks(std::move(startClocks))
{
    // Queued, so the repaint step runs from the panel's event loop and not inside the mix.
    if (mainScene)
        connect(mainScene, &MainScene::afterDraw, this, &MainPanel::onAfterDraw, Qt::QueuedConnection);
    // With no engine, or one that is not a Manager, `audio` stays null and applyPlacement skips
    // it.
    if (auto* engine = dynamic_cast<Manager*>(global_manager)) {
        audio = new CAudioPanel(this);
        connect(engine, &Manager::newAudio, audio, &CAudioPanel::onNewAudio);
        connect(engine, &Manager::delAudio, audio, &CAudioPanel::onDelAudio);
    }
    // The live statistics row takes its place here once it exists.
    if (global_manager) {
        // Read once: a later change of the work size does not alter the strip's proportions.
        const QSize work = global_manager->getWorksize();
        square = work.width() == work.height();
    }
    hint->setText(tr("use Add Scene for new scenes"));
    hint->setAlignment(Qt::AlignHCenter);
}

MainPanel::~MainPanel()
{
    for (SceneBox* box : boxes)
        box->releaseShortcut();
    // In grid mode the preview is a child of this window and goes with it; otherwise the window
    // may never have been made, and deleting null does nothing.
    delete gridWin;
}

QString MainPanel::labelText(int i)
{
    return QString("Ctrl %1").arg(i);
}

QString MainPanel::shortcutText(int i)
{
    return QString("Ctrl+%1").arg(i);
}

Scene* MainPanel::addScene(QString schemaPath, bool openConfig)
{
    if (!mainScene)
        return nullptr;
    Scene* scene = mainScene->addScene(schemaPath);
    auto* box = new SceneBox(scene, this);
    boxes.append(box);
    connect(box, &SceneBox::changeVisible, this, &MainPanel::onChangeVisibleSceneBox);
    connect(box, &SceneBox::delScene, this, &MainPanel::onDeleteSceneBox);
    // Labels first: rePosition only places labels that exist.
    rebuildLabels();
    rePosition();
    if (openConfig)
        box->onSceneConfig();
    // Also holds after the strip was emptied: a lone scene is switched as if its button had been
    // clicked.
    if (boxes.size() == 1)
        box->onPbVisibleClicked();
    setSBShortcuts();
    return scene;
}

void MainPanel::onAddScene()
{
    SceneSelectDialog dialog(nullptr);
    if (SceneUiShell::runDialog(&dialog) != QDialog::Accepted || dialog.selectedSchema().isEmpty())
        return;
    Scene* scene = addScene(dialog.selectedSchema(), false);
    if (!scene)
        return;
    // Defaults from the settings are only for scenes added by hand; restoreState calls addScene
    // directly and takes the state from the document.
    SettingsManager settings("Settings");
    const QString transition = settings.getStringValue("default_transition");
    if (transition != "None")
        scene->setTransition(transition);
    else
        scene->disableTransition();
    scene->mediaAutoStart = settings.getValue("media_auto_start", QString(), false).toBool();

    if (boxes.size() == 4 && !grid && !can_show_tip) {
        can_show_tip = true;
        SceneUiShell::notify(tr("Hint"), "press Ctrl + G if you have 4 and more scenes");
    }
}

void MainPanel::onChangeVisibleSceneBox()
{
    auto* box = qobject_cast<SceneBox*>(sender());
    if (!box)
        return;
    // Choosing the active box again switches it off and leaves the compositor with no active
    // scene.
    if (box == active) {
        preview->deactivateSlotsWidgets();
        box->setVisibleStyle(false);
        active = nullptr;
        mainScene->setActiveScene(nullptr);
        return;
    }
    if (active) {
        // The old scene's slot widgets must go before the new ones are made, since
        // activateSlotsWidgets only appends.
        preview->deactivateSlotsWidgets();
        active->setVisibleStyle(false);
    }
    active = box;
    box->setVisibleStyle(true);
    mainScene->setActiveScene(box->scene());
    preview->activateSlotsWidgets(box->scene());
}

void MainPanel::onDeleteSceneBox()
{
    auto* box = qobject_cast<SceneBox*>(sender());
    // The box lives on until deleteLater takes effect, so a second request from it must find
    // nothing to do.
    if (!box || !boxes.contains(box))
        return;
    if (box == active) {
        preview->deactivateSlotsWidgets();
        active = nullptr;
        mainScene->setActiveScene(nullptr);
    }
    boxes.removeOne(box);
    // Released before setSBShortcuts hands the numbers out again: with box 2 of 3 deleted, the
    // third box becomes Ctrl+2.
    box->releaseShortcut();
    box->hide();
    box->configButton()->hide();
    box->deleteButton()->hide();
    box->deleteLater();
    preview->setFocus(Qt::OtherFocusReason);

    setSBShortcuts();
    Scene* scene = box->scene();
    // A deleted scene gives its sources back, so its camera stops and its
    // microphone leaves the mix (unless another slot still uses them).
    for (SceneSlot* slot : scene->sceneSlots)
        slot->deleteSource();
    mainScene->removeScene(scene);
    // The box's windows reach the scene until the box itself goes.
    QPointer<MainScene> compositor(mainScene);
    // Bound to no receiver and not capturing the panel, so the scene is still freed if the box
    // dies with the panel.
    connect(box, &QObject::destroyed, [compositor, scene] {
        if (compositor)
            compositor->deleteScene(scene);
        else
            delete scene; // the compositor went first: no mix is left
    });
    rebuildLabels();
    rePosition();
}

void MainPanel::rebuildLabels()
{
    if (labels.size() == boxes.size())
        return;
    while (labels.size() > boxes.size()) {
        QLabel* l = labels.takeLast();
        l->hide();
        l->deleteLater();
    }
    while (labels.size() < boxes.size()) {
        auto* l = new QLabel(this);
        l->setAlignment(Qt::AlignHCenter);
        labels.append(l);
    }
    for (int i = 0; i < labels.size(); ++i) {
        labels[i]->setText(labelText(i + 1));
        labels[i]->setToolTip(tr("shortcut"));
    }
    qDebug() << "LABELS COUNT:" << labels.size();
}

void MainPanel::setSBShortcuts()
{
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setShortcut(shortcutText(i + 1), this);
}

// A panel of 1000 x 800 with a 16:9 work size gives a preview of 850 x 560. The 240 rows below it
// give boxes 192 high and 341 wide from y 569, the second at x 344, with their buttons at y 765.
MainPanel::Placement MainPanel::normalPlacement(QSize panel, int n, bool square, int cw)
{
    Placement p;
    const int W = panel.width();
    const int H = panel.height();
    const float r = square ? 1.0f : 1.7777778f;
    const int pw = int(0.85 * W);
    const int ph = int(0.7 * H);
    p.preview = QRect(0, 0, pw, ph);
    // Starts 10 above the panel and is 10 taller, so its bottom is level with the preview's.
    p.audio = QRect(pw + 10, -10, int(0.9 * (W - pw)), ph + 10);
    const int m = int(0.8 * (H - ph));
    const int y0 = int(H - 1.2 * m);
    const int bw = int(r * m);
    for (int i = 0; i < n; ++i) {
        const int x = i * (bw + 3);
        p.boxes.append(QRect(x, y0, bw, m));
        p.configButtons.append(QPoint(x + 5, y0 + m + 4));
        p.deleteButtons.append(QPoint(x + bw - 15, y0 + m + 4));
        p.labels.append(QRect(QPoint(x + cw + 15, y0 + m + 2), QPoint(x + bw - 11, y0 + m + 16)));
    }
    // With more boxes the hint keeps its null default, which applyPlacement takes as hidden.
    if (n <= 1)
        p.hint = QRect((W - pw) / 2 + 15, int(y0 + 0.5 * (m - 20) - 30), pw, 20);
    return p;
}

// Boxes go three to a row, each row leaving 25 for the buttons and label. For 1000 x 800 at 16:9 a
// box is 250 x 140, and the fifth (i = 4) is in column 1 of row 1, at 255, 165. Preview and hint
// stay null.
MainPanel::Placement MainPanel::gridPlacement(QSize panel, int n, bool square, int cwButton)
{
    Placement p;
    const int W = panel.width();
    const int H = panel.height();
    const float r = square ? 1.0f : 1.7777778f;
    const int gw = int(0.75 * W);
    p.audio = QRect(QPoint(W - int(0.9 * (W - gw)), -10), QPoint(W - 1, int(0.7 * H) - 1));
    const int cw = int(gw / 3.0);
    const int ch = int(cw / r);
    for (int i = 0; i < n; ++i) {
        const int x = (i % 3) * (cw + 5);
        const int y = (i / 3) * (ch + 25);
        p.boxes.append(QRect(x, y, cw, ch));
        p.configButtons.append(QPoint(x + 5, y + ch + 4));
        p.deleteButtons.append(QPoint(x + cw - 15, y + ch + 4));
        p.labels.append(QRect(QPoint(x + cwButton + 15, y + ch + 2), QPoint(x + cw - 11, y + ch + 16)));
    }
    return p;
}

void MainPanel::applyPlacement(const Placement& p)
{
    // In grid mode the preview lies in the grid window, where turnGridUI sizes it.
    if (!grid)
        preview->setGeometry(p.preview);
    for (int i = 0; i < boxes.size() && i < p.boxes.size(); ++i) {
        SceneBox* box = boxes[i];
        box->setGeometry(p.boxes[i]);
        box->show();
        box->configButton()->move(p.configButtons[i]);
        box->configButton()->show();
        box->deleteButton()->move(p.deleteButtons[i]);
        box->deleteButton()->show();
        if (i < labels.size()) {
            labels[i]->setGeometry(p.labels[i]);
            labels[i]->show();
        }
    }
    if (audio)
        audio->setGeometry(p.audio);
    if (p.hint.isNull()) {
        hint->hide();
    } else {
        hint->setGeometry(p.hint);
        hint->show();
    }
}

void MainPanel::rePosition()
{
    if (grid) {
        rePositionGridUI();
        return;
    }
    const int cw = boxes.isEmpty() ? 10 : boxes.first()->configButton()->width();
    applyPlacement(normalPlacement(size(), boxes.size(), square, cw));
}

void MainPanel::rePositionGridUI()
{
    const int cw = boxes.isEmpty() ? 10 : boxes.first()->configButton()->width();
    applyPlacement(gridPlacement(size(), boxes.size(), square, cw));
}

void MainPanel::turnGridUI()
{
    const SceneUiShell::Calls& shell = SceneUiShell::calls();
    // Only entering the grid with no window yet needs the maker; leaving it, or showing a window
    // already made, does not.
    if (!grid && !gridWin && !shell.makeGridWindow) {
        qDebug() << "GRID WINDOW NOT AVAILABLE";
        return;
    }
    grid = !grid;
    if (!grid) {
        preview->setParent(this);
        // Changing the parent hides a widget, so it has to be shown again.
        preview->show();
        if (gridWin)
            gridWin->hide();
    } else {
        if (!gridWin) {
            QPointer<MainPanel> self(this);
            gridWin = shell.makeGridWindow([self] {
                // The grid test keeps a late call from switching the grid back on; the QPointer
                // covers a panel already gone.
                if (self && self->grid)
                    self->turnGridUI();
            });
        }
        preview->setParent(gridWin);
        preview->setGeometry(0, 0, gridWin->width(), gridWin->height());
        if (shell.host)
            shell.host(gridWin, preview);
        gridWin->show();
        preview->show();
        if (!need_start_move) {
            need_start_move = true;
            gridWin->move(20, 20);
        }
    }
    rePosition();
}

void MainPanel::onAfterDraw(quint32 frame)
{
    repaint->onAfterDraw(frame);
}

void MainPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!firstShow || !isVisible())
        return;
    firstShow = false;
    // After the window's own first-show steps (the stored layers) have run.
    QTimer::singleShot(0, this, &MainPanel::handOverContext);
}

void MainPanel::handOverContext()
{
    // The previews are plain pictures: the engine's textures live in the
    // application's share group.
    QOpenGLContext* share = QOpenGLContext::globalShareContext();
    // Null is passed on when the application has not set Qt::AA_ShareOpenGLContexts. A given
    // startClocks replaces the direct call to the engine.
    if (startClocks)
        startClocks(share);
    else if (global_manager)
        global_manager->setCommonOpenGLContext(share);
}

void MainPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rePosition();
}

QJsonObject MainPanel::saveState()
{
    QList<Scene*> scenes;
    for (SceneBox* box : boxes)
        scenes.append(box->scene());
    return SceneLayoutDocument::write(scenes);
}

bool MainPanel::saveStateToFile(QString path)
{
    // QSaveFile writes to a temporary file; returning before commit drops it and leaves the old
    // layout.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "SCENE LAYOUT NOT WRITTEN:" << path << file.errorString();
        return false;
    }
    const QByteArray bytes = SceneLayoutDocument::toJson(saveState());
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qDebug() << "SCENE LAYOUT NOT WRITTEN:" << path << file.errorString();
        return false;
    }
    return true;
}

void MainPanel::restoreState(QJsonObject document)
{
    // Read once for the whole restore; admit holds it by reference and must not outlive this call.
    const QStringList cameras = listCameras ? listCameras() : QStringList();
    const auto admit = [&cameras](const SceneLayoutDocument::SlotState& slot, QVariant* info) {
        return SceneLayoutDocument::admitSource(slot, cameras, windowShows, info);
    };
    for (const SceneLayoutDocument::SceneState& state : SceneLayoutDocument::read(document)) {
        Scene* scene = addScene(state.schema, false);
        if (scene)
            scene->restoreState(state, admit);
    }
}

void MainPanel::restoreStateFromFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (file.exists())
            engineLog("SCENE LAYOUT NOT READ: " + path + " " + file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        const QString aside = path + ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
        // QFile::copy does not overwrite, so a second failure within the same second is logged as
        // not kept.
        const bool kept = QFile::copy(path, aside);
        engineLog("SCENE LAYOUT NOT PARSED: " + path + " (" + error.errorString() + "), "
                  + (kept ? "KEPT AS " + aside : QString("NOT KEPT")));
        return;
    }
    restoreState(document.object());
}
