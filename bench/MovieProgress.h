#pragma once
#include <QImage>
#include <QRectF>
#include <QVector>

class Scene;

// Whether each slot of a scene keeps showing new pictures: the compositor
// reads the scene back small once per mix (as it does for the windows), and
// every check compares each slot's area with the last check's.
class MovieProgress
{
public:
    explicit MovieProgress(Scene* scene);
    ~MovieProgress();

    // Asks the compositor for the scene's picture (its textures must exist:
    // after the scene has been drawn once).
    bool start();
    // Compares every slot with the last check; false, when a picture has
    // come since, or no picture at all: see stalled().
    void check();
    // Per slot: the checks that found the same picture as the one before.
    const QVector<int>& stalled() const { return stalls; }
    int checks() const { return done; }
    // A check in which no new scene picture arrived at all.
    int checksWithoutPicture() const { return blind; }

private:
    Scene* scene;
    QVector<QRectF> areas;
    QVector<quint64> last;
    QVector<int> stalls;
    quint64 lastSerial = 0;
    int done = 0;
    int blind = 0;
};
