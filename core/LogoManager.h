#pragma once
#include "core/PictureLayer.h"

#include <QMatrix4x4>
#include <QSize>
#include <QString>

// The logo drawn over the whole programme in a corner: a still picture or an
// animated GIF. The setters run on the GUI thread and return at once:
// refreshLogo's picture is decoded on the loader thread and shown when ready.
// beforeDraw runs on the video thread. The compositor reads visible, matrix,
// logoWidth/logoHeight (under `mutex`) and textureId after beforeDraw.
class LogoManager : public PictureLayer
{
public:
    explicit LogoManager(QSize workSize);
    ~LogoManager() override;

    // `position`: "hidden", "top-left", "top-right", "bottom-left" or
    // "bottom-right"; `percent`: the logo's height in percent of the work
    // height (0 or less: the default for the work size).
    void refreshLogo(QString file, QString position, int percent);
    // Load the logo at `height`, aspect kept, on the calling thread; (-1, -1)
    // when it does not load.
    QSize loadAnimatedLogo(QString file, int height);
    QSize loadStaticLogo(QString file, int height);
    void recalcLogoPosition(QString position, QSize size, bool placeInCorner);

    bool visible = false;
    int logoWidth = 0;
    int logoHeight = 0;
    QMatrix4x4 matrix; // the unit square onto the logo's rectangle (0..1, origin bottom left)

protected:
    bool shown() const override { return visible; }

private:
    static QImage readStatic(const QString& file, int height);
    static QSize sizeOf(const QImage& picture);
    QMatrix4x4 placement(const QString& position, QSize size, bool placeInCorner) const;
};
