/*
 * Edits one Scene in place: the controls write straight to it, so closing the window has nothing
 * to save or undo. The constructor fills the controls from the scene, and each resize maps the
 * slots' rectangles onto the preview. setVisible holds one watcher vote while the window is shown,
 * and the destructor returns a vote still held, so the scene must still exist then.
 */
#include "sceneui/SceneConfigWindow.h"
#include "core/IManager.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "core/TransitionsManager.h"
#include "sceneui/GLWidget.h"
#include "sceneui/MainSceneWidget.h"
#include "sceneui/SlotWidget.h"

#include "ui_SceneConfigWindow.h"

#include <QDebug>

SceneConfigWindow::SceneConfigWindow(Scene* scene, QWidget* parent)
    : QWidget(parent), scene(scene), ui(new Ui::SceneConfigWindow)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(tr("Scene Configuration"));

    glWidget = new GLWidget(this, false);
    glWidget->setTextures(qint32(scene->currentTexture), qint32(scene->currentTexture));
    connect(scene, &Scene::newTextures, glWidget, &GLWidget::setTextures);
    ui->previewLayout->addWidget(glWidget);

    // Made after the preview, so that the slot widgets stack above it.
    setUpSlotWidgets();
    ui->chkShowBorder->setChecked(scene->showBorder);
    ui->chkMediaAutoStart->setChecked(scene->mediaAutoStart);
    if (global_manager) {
        const QSize work = global_manager->getWorksize();
        if (work.width() == work.height())
            resize(556, 600);
    }
    // From here on, true means that no vote is held. The field starts false, so a show during
    // set-up would not vote.
    canVote = true;
    setUpTransitions(scene);
}

SceneConfigWindow::~SceneConfigWindow()
{
    if (!canVote)
        scene->lowerWatchers(); // deleted while shown: its vote goes with it
    delete ui;
}

void SceneConfigWindow::setUpSlotWidgets()
{
    for (SlotWidget* w : MainSceneWidget::makeSlotWidgets(scene, this)) {
        widgets.append(w);
        connect(w, &SlotWidget::enterButtonsArea, this, &SceneConfigWindow::hideOtherSlots);
        connect(w, &SlotWidget::leaveButtonsArea, this, &SceneConfigWindow::showAllSlots);
    }
}

// Index 0 belongs to None, so list positions shift by one: with the names Fade and Wipe, an
// enabled Wipe is found at 1 and gives 2.
int SceneConfigWindow::transitionIndex(bool enabled, const QString& transition, const QStringList& names)
{
    if (!enabled)
        return 0;
    return names.indexOf(transition) + 1; // not listed: 0
}

void SceneConfigWindow::setUpTransitions(Scene* scene)
{
    ui->transitionComboBox->addItem("None");
    QStringList names;
    if (TransitionsManager* t = TransitionsManager::instance())
        names = t->transitions().keys();
    ui->transitionComboBox->addItems(names);
    ui->transitionComboBox->setCurrentIndex(transitionIndex(scene->transitionEnabled, scene->transition, names));
    // Connected last, because filling the empty combo box already selects None, and that change
    // would call disableTransition on the scene.
    connect(ui->transitionComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SceneConfigWindow::on_transition_changed);
}

void SceneConfigWindow::setVisible(bool visible)
{
    qDebug() << "SCENE CONFIG SET VISIBLE" << visible << canVote << scene->watchers.load();
    // show(), hide() and closing all pass through here. Checking canVote makes a repeated show or
    // hide count once, which keeps the scene's watcher count balanced.
    if (!visible && !canVote) {
        scene->lowerWatchers();
        canVote = true;
    } else if (visible && canVote) {
        scene->raiseWatchers();
        canVote = false;
    }
    QWidget::setVisible(visible);
}

void SceneConfigWindow::on_btnClose_clicked()
{
    hide();
}

void SceneConfigWindow::on_chkShowBorder_clicked(bool checked)
{
    scene->showBorder = checked;
}

void SceneConfigWindow::on_chkMediaAutoStart_clicked(bool checked)
{
    scene->mediaAutoStart = checked;
}

void SceneConfigWindow::on_transition_changed(int index)
{
    if (index <= 0)
        scene->disableTransition();
    else
        scene->setTransition(ui->transitionComboBox->itemText(index));
}

void SceneConfigWindow::showAllSlots()
{
    for (SlotWidget* w : widgets)
        w->show();
}

void SceneConfigWindow::hideOtherSlots()
{
    // sender() is the slot widget whose signal arrived. In a direct call it is null, and every
    // slot widget would be hidden.
    for (SlotWidget* w : widgets)
        if (w != sender())
            w->hide();
}

void SceneConfigWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rePosition();
}

void SceneConfigWindow::rePosition()
{
    const QRect p = glWidget->geometry();
    for (SlotWidget* w : widgets)
        w->setGeometry(MainSceneWidget::slotRect(w->slot()->rect, p));
}
