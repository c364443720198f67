#pragma once
#include <QList>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <memory>

class FilterDrawSimple;

// A preview of one compositor texture (the programme or a scene). It knows
// only the texture id; the repaint step after each mix (PreviewRepaint) asks
// every registered preview to repaint, and the preview then draws that
// texture from the application's share group in its own paint.
class GLWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    // Unless noRegister, the widget joins the process-wide list the repaint
    // step walks (the call previews are drawn from their own list).
    explicit GLWidget(QWidget* parent = nullptr, bool noRegister = false);
    ~GLWidget() override;

    static void getAllWidgets(QList<GLWidget*>** list);

    qint32 firstTexture() const { return tex0; }
    qint32 secondTexture() const { return tex1; }
    int verticalFactor() const { return vertical; }

    bool handCursor = false; // scene thumbnails point like links

    // A source's own texture (a call guest): drawn whole over the widget at
    // the texture's own size, rows top first, instead of as a work-size
    // picture of the compositor.
    void setSourcePicture(bool on) { sourcePicture = on; }
    bool showsSourcePicture() const { return sourcePicture; }

    // The repaint step after a mix: from now on paints show the texture
    // (until then the preview stays black), and a repaint is asked for.
    void drawTexture(quint32 frame);
    bool showsTexture() const { return drawing; }

public slots:
    // Ids come as absolute values; a negative first id marks a flipped texture.
    void setTextures(qint32 tex_0, qint32 tex_1);

signals:
    void clicked();
    void double_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void initializeGL() override;
    void paintGL() override;

private:
    void releaseFilter();

    qint32 tex0 = 0;
    qint32 tex1 = 0;
    int vertical = 1;
    bool drawing = false;
    quint32 frameNumber = 0;
    const bool registered;
    bool sourcePicture = false;
    // Vertex arrays are not shared between contexts, so each preview keeps
    // its own copy pass, made in its own context on first use.
    std::unique_ptr<FilterDrawSimple> filter;

    static QList<GLWidget*> m_all_glwidgets;
};
