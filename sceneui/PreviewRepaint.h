#pragma once
#include <QObject>

// The step after each mix (the compositor's queued afterDraw): asks every
// registered preview that has a texture to repaint it. The first mix after
// start-up is not shown; it only prepares the previews' drawing.
class PreviewRepaint : public QObject
{
    Q_OBJECT
public:
    explicit PreviewRepaint(QObject* parent = nullptr);

    bool isPrepared() const { return prepared; }

public slots:
    void onAfterDraw(quint32 frame);

private:
    bool prepared = false;
};
