#include "app/PreviewWindow.h"
#include "app/MiniButtons.h"
#include "core/IManager.h"
#include "sceneui/MainSceneWidget.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent)
{
    bool square = false;
    if (global_manager) {
        scene = global_manager->getMainScene();
        const QSize work = global_manager->getWorksize();
        square = work.width() > 0 && work.width() == work.height();
    }
    QSize available(1920, 1080);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        available = screen->availableGeometry().size();
    setGeometry(geometryFor(available, square));
    setFocusPolicy(Qt::ClickFocus);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    mainSceneWidget = new MainSceneWidget(scene, this);
    mainSceneWidget->setGeometry(2, 2, square ? 180 : 320, 180);
    mainSceneWidget->repositionGLWidget(); // a hidden widget gets its resize event only when shown
    connect(mainSceneWidget, &MainSceneWidget::clicked, this, &PreviewWindow::onPreviewPressed);
    connect(mainSceneWidget, &MainSceneWidget::double_clicked, this, &PreviewWindow::raiseMain);

    // The audience statistics column goes here, over the preview's left edge,
    // once the live statistics exist.

    buttons = new MiniButtons(this);
    buttons->move(width() - 6 - buttons->width(), 0);
}

QRect PreviewWindow::geometryFor(QSize available, bool square)
{
    const int aw = available.width();
    const int ah = available.height();
    return QRect(QPoint(aw - (square ? 220 : 360), ah - 200), QPoint(aw - 37, ah - 17));
}

bool PreviewWindow::previewPreference()
{
    return QSettings().value("showPreview", true).toBool();
}

void PreviewWindow::showPreview()
{
    if (previewPreference())
        show();
}

void PreviewWindow::raiseMain()
{
    hide();
    emit showMainWindow();
}

void PreviewWindow::onPreviewPressed()
{
    // In the window's own coordinates, the ones the moves arrive in, so the
    // picture stays under the cursor from the first move on.
    press = mapFromGlobal(QCursor::pos());
}

void PreviewWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at(qRound(event->localPos().x()), qRound(event->localPos().y()));
    move(pos() + at - press);
}

void PreviewWindow::mouseDoubleClickEvent(QMouseEvent*)
{
    raiseMain();
}

void PreviewWindow::focusInEvent(QFocusEvent*)
{
    setStyleSheet("PreviewWindow {background-color:white;}");
}

void PreviewWindow::focusOutEvent(QFocusEvent*)
{
    setStyleSheet("PreviewWindow {background-color:gray;}");
}
