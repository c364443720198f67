#pragma once
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

class CallSource;
class CVolumeWidget;
class GLWidget;

// The guest's picture (16:9) and volume strip at the left of a call room.
// The box draws nothing itself: every box is in one process-wide list, and
// the repaint after each mix shows each attached guest's picture, read back
// by the compositor, in its box's picture widget, as for the other previews.
class CallPreviewBox : public QWidget
{
    Q_OBJECT
public:
    explicit CallPreviewBox(QWidget* parent);
    ~CallPreviewBox() override;

    // Every box that exists, in the order they were made (GUI thread).
    static void getCallPreviewBoxes(QList<CallPreviewBox*>** out);

    // Shows a guest, or none: none only clears the source, and the strip
    // stays until the next source replaces it.
    void attachCallSource(CallSource* source);
    void rePosition();

    // None once the source object is gone.
    CallSource* source() const;
    GLWidget* picture() const { return pictureWidget; }
    CVolumeWidget* levelStrip() const { return strip; }

    // The picture's and the strip's places in a box `width` pixels wide.
    static QRect pictureRect(int width);
    static QRect stripRect(int width);

    // The repaint step after a mix (GUI thread): shows the picture of every
    // box's source that is set, has not shut down and has a texture.
    static void drawAll(quint32 frame);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    GLWidget* pictureWidget;
    QPointer<CallSource> callSource;
    CVolumeWidget* strip = nullptr;
    QMetaObject::Connection stripSourceGone;

    static QList<CallPreviewBox*> m_all_callpreview_boxes;
};
