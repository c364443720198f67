#include "sceneui/MainSceneWidget.h"
#include "core/MainScene.h"
#include "sceneui/GLWidget.h"

#include <cmath>

MainSceneWidget::MainSceneWidget(MainScene* scene, QWidget* parent)
    : QWidget(parent), scene(scene), glWidget(new GLWidget(this, false))
{
    connect(glWidget, &GLWidget::clicked, this, &MainSceneWidget::clicked);
    connect(glWidget, &GLWidget::double_clicked, this, &MainSceneWidget::double_clicked);
    if (scene)
        connect(scene, &MainScene::newTextures, glWidget, &GLWidget::setTextures);
    repositionGLWidget();
}

QRect MainSceneWidget::previewRect(QSize work, QSize area)
{
    if (work.width() <= 0 || work.height() <= 0)
        work = QSize(1920, 1080);
    const float a = float(work.width()) / float(work.height());
    const int W = area.width();
    const int H = area.height();
    const int hf = int(std::trunc(W / a));
    if (hf <= H)
        return QRect(0, 0, W, hf);
    return QRect(0, 0, int(std::trunc(a * H)), H);
}

void MainSceneWidget::repositionGLWidget()
{
    const QSize work = scene ? scene->getWorkSize() : QSize(1920, 1080);
    glWidget->setGeometry(previewRect(work, size()));
}

void MainSceneWidget::resizeEvent(QResizeEvent*)
{
    repositionGLWidget();
}
