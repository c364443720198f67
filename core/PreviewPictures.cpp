#include "core/PreviewPictures.h"

#include <QMutexLocker>

PreviewPictures& PreviewPictures::instance()
{
    static PreviewPictures pictures;
    return pictures;
}

void PreviewPictures::want(const void* view, const Want& w)
{
    if (w.texture == 0 || w.size.isEmpty()) {
        forget(view);
        return;
    }
    Want bounded = w;
    bounded.size = w.size.boundedTo(QSize(kLargestSide, kLargestSide));
    QMutexLocker hold(&lock);
    Entry& e = views[view];
    e.want = bounded;
}

void PreviewPictures::forget(const void* view)
{
    QMutexLocker hold(&lock);
    views.remove(view);
}

PreviewPictures::Picture PreviewPictures::picture(const void* view) const
{
    QMutexLocker hold(&lock);
    const auto it = views.constFind(view);
    return it == views.constEnd() ? Picture() : it->picture;
}

QVector<QPair<const void*, PreviewPictures::Want>> PreviewPictures::wanted() const
{
    QVector<QPair<const void*, Want>> out;
    QMutexLocker hold(&lock);
    out.reserve(views.size());
    for (auto it = views.constBegin(); it != views.constEnd(); ++it)
        out.append({it.key(), it->want});
    return out;
}

void PreviewPictures::deliver(const void* view, const Want& w, const QImage& image, quint32 frame)
{
    QMutexLocker hold(&lock);
    const auto it = views.find(view);
    // The view went, or changed its mind while the picture was made.
    if (it == views.end() || it->want != w)
        return;
    it->picture.image = image;
    it->picture.frame = frame;
    ++it->picture.serial;
}
