/*
 * Shows a scene's thumbnail and turns a click on it, or its shortcut, into changeVisible, leaving
 * the switch itself to whoever is connected. Hovering takes one watcher vote on the scene and
 * leaving gives it back; canVote is true while no vote is held. Whether the sleep label covers the
 * thumbnail depends on visibleStyle, the scene's skippedByOptimization and the hover.
 */
#include "sceneui/SceneBox.h"
#include "core/Scene.h"
#include "sceneui/GLWidget.h"
#include "sceneui/SceneUiShell.h"
#include "sceneui/SceneConfigWindow.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {
QPushButton* smallButton(QWidget* parent, const char* icon, const QString& tip)
{
    auto* b = new QPushButton(parent);
    b->setStyleSheet("QPushButton {border:none;}");
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(10, 10));
    b->setMaximumSize(10, 10);
    b->resize(10, 10);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tip);
    return b;
}
}

SceneBox::SceneBox(Scene* scene, QWidget* parent)
    : QWidget(parent), sc(scene), thumb(new GLWidget(this, false)),
      pbConfig(smallButton(parent, ":SCENE_CONFIG", tr("Configuration"))),
      pbDelete(smallButton(parent, ":scene_del", tr("Delete"))), sleep(new QLabel(this))
{
    SceneUiShell::initResources();
    // A plain QWidget subclass paints the border from its style sheet only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 4);
    layout->addWidget(thumb);
    thumb->handCursor = true;

    // The label covers the thumbnail, so clicks must pass through it to reach the GLWidget.
    sleep->setAttribute(Qt::WA_TransparentForMouseEvents);
    sleep->setStyleSheet("QLabel{background: url(:SLEEP);}");
    sleep->raise();

    connect(thumb, &GLWidget::clicked, this, &SceneBox::onPbVisibleClicked);
    connect(scene, &Scene::newTextures, thumb, &GLWidget::setTextures);
    connect(pbConfig, &QPushButton::clicked, this, &SceneBox::onSceneConfig);
    connect(pbDelete, &QPushButton::clicked, this, &SceneBox::onDelScene);
}

SceneBox::~SceneBox()
{
    // The buttons live in the panel beside the box.
    delete pbConfig;
    delete pbDelete;
    delete config;
}

void SceneBox::setVisibleStyle(bool active)
{
    visibleStyle = active;
    if (active) {
        setStyleSheet("SceneBox{border-color:red;}");
        sleep->hide();
    } else {
        setStyleSheet("SceneBox{border-color: gray;}");
        if (sc->skippedByOptimization)
            sleep->show();
    }
}

void SceneBox::setShortcut(QString sequence, QWidget* parent)
{
    // The old shortcut goes first: two live shortcuts with the same sequence are ambiguous to Qt,
    // and activated would not fire for either.
    releaseShortcut();
    key = new QShortcut(QKeySequence::fromString(sequence, QKeySequence::NativeText), parent);
    connect(key, &QShortcut::activated, this, &SceneBox::onShortcut);
    key->setContext(Qt::ApplicationShortcut);
}

void SceneBox::releaseShortcut()
{
    if (!key)
        return;
    key->setEnabled(false);
    delete key;
    key = nullptr;
}

void SceneBox::onPbVisibleClicked()
{
    emit changeVisible();
}

void SceneBox::onShortcut()
{
    emit changeVisible();
}

void SceneBox::onSceneConfig()
{
    // The window has no parent, so the box keeps it for reuse and deletes it. The QPointer turns
    // null if the window goes earlier.
    if (!config)
        config = new SceneConfigWindow(sc, nullptr);
    config->showNormal();
    config->raise();
}

void SceneBox::onDelScene()
{
    if (config)
        config->deleteLater();
    emit delScene();
}

void SceneBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The label is outside the layout, so it is fitted to the thumbnail by hand.
    sleep->setGeometry(thumb->geometry());
}

void SceneBox::enterEvent(QEvent*)
{
    // A second enter without a leave must not add a second vote, because leaveEvent lowers the
    // count only once.
    if (canVote) {
        sc->raiseWatchers();
        canVote = false;
    } else {
        qDebug() << "**************** CAN'T VOTE *********************";
    }
    sleep->hide();
}

void SceneBox::leaveEvent(QEvent*)
{
    sc->lowerWatchers();
    canVote = true;
    if (!visibleStyle && sc->skippedByOptimization)
        sleep->show();
}
