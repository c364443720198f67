#pragma once
#include "core/PictureLayer.h"

#include <QSize>
#include <QString>

// The programme background: a still picture or an animated GIF stretched to
// the work size, or the built-in default. setBackground runs on the GUI
// thread and returns at once: the picture is decoded on the loader thread and
// shown when ready. beforeDraw runs on the video thread; the compositor
// copies textureId (0: no background) after beforeDraw.
class BKGManager : public PictureLayer
{
public:
    explicit BKGManager(QSize workSize);
    ~BKGManager() override;

    void setBackground(QString path);
    // ":WS_SQ_BKG" for a square work size, else ":WS_BKG".
    QString defaultBkgName() const;

    bool enabled = false; // a background has been set

protected:
    // Once set, a background is always there.
    bool shown() const override { return enabled; }
};
