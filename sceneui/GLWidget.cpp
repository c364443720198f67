#include "sceneui/GLWidget.h"
#include "core/FilterDrawSimple.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

QList<GLWidget*> GLWidget::m_all_glwidgets;

GLWidget::GLWidget(QWidget* parent, bool noRegister) : QOpenGLWidget(parent), registered(!noRegister)
{
    if (registered)
        m_all_glwidgets.append(this);
}

GLWidget::~GLWidget()
{
    if (registered)
        m_all_glwidgets.removeOne(this);
    qDebug() << "GLWidget DEL";
    // Before the base class takes the context down, while this is still a GLWidget.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    releaseFilter();
}

void GLWidget::getAllWidgets(QList<GLWidget*>** list)
{
    if (list)
        *list = &m_all_glwidgets;
}

void GLWidget::setTextures(qint32 tex_0, qint32 tex_1)
{
    if (tex_0 < 0) {
        tex0 = -tex_0;
        tex1 = -tex_1;
        vertical = -1;
    } else {
        tex0 = tex_0;
        tex1 = tex_1;
        vertical = 1;
    }
}

void GLWidget::drawTexture(quint32 frame)
{
    drawing = true;
    frameNumber = frame;
    update();
}

void GLWidget::mousePressEvent(QMouseEvent*)
{
    emit clicked();
}

void GLWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    emit double_clicked();
}

void GLWidget::enterEvent(QEvent* event)
{
    if (!handCursor)
        return;
    QOpenGLWidget::enterEvent(event);
    setCursor(Qt::PointingHandCursor);
}

void GLWidget::leaveEvent(QEvent*)
{
    if (handCursor)
        setCursor(Qt::ArrowCursor);
}

void GLWidget::initializeGL()
{
    qDebug() << "GLWidget INITITALIZE GL";
    initializeOpenGLFunctions();
    // Moving the widget to another window gives it a new context: the pass
    // belongs to the old one and goes with it.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GLWidget::releaseFilter,
            Qt::UniqueConnection);
}

void GLWidget::paintGL()
{
    // Qt clears the framebuffer before every paint, so the picture is drawn
    // here each time rather than left in the framebuffer by the repaint step.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (tex0 == 0 || !drawing)
        return;
    if (!filter) {
        filter.reset(new FilterDrawSimple);
        if (!filter->isValid())
            qWarning() << "PREVIEW: copy pass not available";
    }
    if (!filter->isValid())
        return;
    const qreal dpr = devicePixelRatioF();
    filter->activate();
    filter->texture = GLuint(tex0);
    if (sourcePicture) {
        // The source's texture changes size with its pictures; GL knows it.
        GLint w = 0, h = 0;
        QOpenGLExtraFunctions* f = context()->extraFunctions();
        f->glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(tex0));
        f->glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &w);
        f->glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &h);
        f->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        if (w <= 0 || h <= 0) {
            filter->deactivate();
            return;
        }
        filter->setPicture(w, h, true);
    }
    filter->draw(frameNumber, int(width() * dpr), int(height() * dpr));
    filter->deactivate();
}

void GLWidget::releaseFilter()
{
    if (!filter)
        return;
    // GL objects go with their own context current.
    if (context() && context()->isValid()) {
        makeCurrent();
        filter.reset();
        doneCurrent();
    } else {
        filter.reset(); // the context is gone already, and its objects with it
    }
}
