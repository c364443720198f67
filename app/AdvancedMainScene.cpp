/*
 * Keeps one hosted widget stretched over the whole window on each resize, and signals onClose when
 * the window closes.
 */
#include "app/AdvancedMainScene.h"

#include "ui_AdvancedMainScene.h"

#include <QCloseEvent>

AdvancedMainScene::AdvancedMainScene(QWidget* parent) : QWidget(parent), ui(new Ui::AdvancedMainScene)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
}

AdvancedMainScene::~AdvancedMainScene()
{
    delete ui;
}

void AdvancedMainScene::setChild(QWidget* child)
{
    hosted = child;
}

void AdvancedMainScene::resizeChild()
{
    // The QPointer turns null when the hosted widget is destroyed, so a later resize does nothing.
    if (hosted)
        hosted->setGeometry(0, 0, width(), height());
}

void AdvancedMainScene::resizeEvent(QResizeEvent*)
{
    resizeChild();
}

void AdvancedMainScene::closeEvent(QCloseEvent* event)
{
    emit onClose();
    event->accept();
}
