#pragma once
#include "core/PreviewPictures.h"

#include <QImage>
#include <QList>
#include <QWidget>

// A preview of one compositor texture (the programme or a scene), or of a
// source's texture. It knows only the texture id. The compositor reads the
// texture back at the preview's size once per mix (PreviewPictures); the
// repaint step after each mix (PreviewRepaint) asks every registered preview
// to show the newest picture, and the preview paints it as a plain picture,
// so no window of the program composes through GL.
class GLWidget : public QWidget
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

    // A source's own texture (a call guest): its rows are top first, and it
    // is drawn whole over the widget, instead of a work-size picture of the
    // compositor.
    void setSourcePicture(bool on);
    bool showsSourcePicture() const { return sourcePicture; }

    // The repaint step after a mix: from now on paints show the texture
    // (until then the preview stays black); a newer picture, when the
    // compositor made one, is taken and a repaint asked for. A preview no
    // one can see asks for no pictures and repaints nothing.
    void drawTexture(quint32 frame);
    bool showsTexture() const { return drawing; }
    // Stops asking for pictures and keeps showing the last one (a guest
    // that left).
    void holdPicture();

    // What the compositor is asked for now (nothing: texture 0).
    PreviewPictures::Want currentWant() const { return asked; }
    // The compositor frame of the picture shown; 0 before the first.
    quint32 shownFrame() const { return pictureFrame; }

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
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool seen() const;
    void refreshWant();

    qint32 tex0 = 0;
    qint32 tex1 = 0;
    int vertical = 1;
    bool drawing = false;
    const bool registered;
    bool sourcePicture = false;
    PreviewPictures::Want asked;
    QImage picture;
    quint64 pictureSerial = 0;
    quint32 pictureFrame = 0;

    static QList<GLWidget*> m_all_glwidgets;
};
