/*
 * Passes pictures between threads through a table keyed by view address, guarded by `lock`, and
 * recycles their pixel buffers in a pool by size, which has no lock and belongs to one thread. A
 * mix reads wanted, fills an image from takeImage, then hands it to deliver and giveBack.
 */
#include "core/PreviewPictures.h"

#include <QMutexLocker>
#include <algorithm>

PreviewPictures& PreviewPictures::instance()
{
    static PreviewPictures pictures;
    return pictures;
}

void PreviewPictures::want(const void* view, const Want& w)
{
    if (w.texture == 0 || w.size.isEmpty()) {
        // Called before locking, since forget takes the same non-recursive mutex.
        forget(view);
        return;
    }
    Want bounded = w;
    bounded.size = pictureSize(w.size);
    QMutexLocker hold(&lock);
    Entry& e = views[view];
    // Only the want changes: the view keeps its last picture until a new one is delivered.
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
    // `w` must be the copy from wanted, whose size is already bounded, or the comparison fails.
    const auto it = views.find(view);
    // The view went, or changed its mind while the picture was made.
    if (it == views.end() || it->want != w)
        return;
    it->picture.image = image;
    it->picture.frame = frame;
    ++it->picture.serial;
}

QSize PreviewPictures::pictureSize(QSize asked)
{
    if (asked.width() <= kLargestPicture.width() && asked.height() <= kLargestPicture.height())
        return asked;
    // 1920x1200 becomes 864x540. Expanding keeps a very thin shape from rounding to a side of 0.
    return asked.scaled(kLargestPicture, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage PreviewPictures::takeImage(QSize size)
{
    std::vector<QImage>& kept = images[{size.width(), size.height()}];
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        // Detached means the pool holds the only reference, so no view can still be painting these
        // pixels.
        if (it->isDetached()) {
            QImage image = std::move(*it);
            kept.erase(it);
            return image;
        }
    }
    return QImage(size, QImage::Format_RGB32);
}

void PreviewPictures::giveBack(const QImage& image)
{
    // Each view holds one picture, and the one it was just handed may not
    // have reached it yet: a few of a size are enough once it settles.
    std::vector<QImage>& kept = images[{image.width(), image.height()}];
    if (int(kept.size()) < kImagesPerSize)
        kept.push_back(image);
}

void PreviewPictures::keepImagesOf(const std::vector<QSize>& sizes)
{
    for (auto it = images.begin(); it != images.end();) {
        const QSize size(it->first.first, it->first.second);
        // Erasing drops only the pool's references; a view still holding such an image keeps its
        // pixels.
        it = std::find(sizes.begin(), sizes.end(), size) != sizes.end() ? std::next(it) : images.erase(it);
    }
}

int PreviewPictures::keptImages() const
{
    int n = 0;
    for (const auto& kept : images)
        n += int(kept.second.size());
    return n;
}
