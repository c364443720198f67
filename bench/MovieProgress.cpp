/*
 * Tells a frozen slot from a playing one by hashing its area in a small picture of the scene. The
 * constructor copies the slots' areas, start() registers a request under this object's address,
 * and each check() fetches the latest picture and compares its hashes with those kept from before.
 */
#include "bench/MovieProgress.h"
#include "core/PreviewPictures.h"
#include "core/Scene.h"
#include "core/SceneSlot.h"

#include <QCryptographicHash>

namespace {
constexpr int kWidth = 384;
constexpr int kHeight = 216;

// The area is in fractions of the picture: x 0.5 of a width of 384 starts at column 192. Pixels
// must be four bytes wide, and the clipping keeps the rows inside the image.
quint64 hashOf(const QImage& picture, const QRectF& area)
{
    const QRect r = QRect(int(area.x() * picture.width()), int(area.y() * picture.height()),
                          int(area.width() * picture.width()), int(area.height() * picture.height()))
                        .intersected(picture.rect());
    QCryptographicHash h(QCryptographicHash::Md5);
    for (int y = r.top(); y <= r.bottom(); ++y)
        h.addData(reinterpret_cast<const char*>(picture.constScanLine(y)) + r.left() * 4, r.width() * 4);
    const QByteArray d = h.result();
    quint64 v = 0;
    memcpy(&v, d.constData(), sizeof v);
    return v;
}
}

MovieProgress::MovieProgress(Scene* s) : scene(s)
{
    // The scene's own picture has no layers over it: each slot's area shows
    // its source only.
    for (SceneSlot* slot : scene->sceneSlots)
        areas.append(slot->rect);
    last.fill(0, areas.size());
    stalls.fill(0, areas.size());
}

MovieProgress::~MovieProgress()
{
    PreviewPictures::instance().forget(this);
}

bool MovieProgress::start()
{
    if (scene->currentTexture == 0)
        return false;
    PreviewPictures::Want w;
    w.texture = scene->currentTexture;
    w.size = QSize(kWidth, kHeight);
    PreviewPictures::instance().want(this, w);
    return true;
}

void MovieProgress::check()
{
    const PreviewPictures::Picture p = PreviewPictures::instance().picture(this);
    const bool fresh = p.serial != 0 && p.serial != lastSerial;
    lastSerial = p.serial;
    // Without a new picture every slot counts as stalled, and the old hashes stay for the next
    // comparison.
    if (!fresh) {
        ++blind;
        for (int& s : stalls)
            ++s;
        ++done;
        return;
    }
    for (int i = 0; i < areas.size(); ++i) {
        const quint64 h = hashOf(p.image, areas[i]);
        // The first check has nothing to compare with, so a slot frozen through 12 checks with
        // fresh pictures counts 11.
        if (done > 0 && h == last[i])
            ++stalls[i];
        last[i] = h;
    }
    ++done;
}
