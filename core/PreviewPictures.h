#pragma once
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QVector>
#include <map>
#include <utility>
#include <vector>

// Small pictures of compositor textures for the windows. A view (any
// object's address) says which texture it wants and at what size; once per
// mix the compositor scales each wanted texture down on its own thread and
// reads it back, and the view paints the picture it gets here. The windows
// so never touch GL: only their picture's rectangle is flushed, and the
// read-back costs a pass at the preview's size rather than a sample of the
// whole work-size texture per repaint.
class PreviewPictures
{
public:
    struct Want
    {
        unsigned texture = 0;
        QSize size;
        // The texture holds the picture's top row first (a source's pushed
        // pictures); the compositor's own textures keep it last, as GL does.
        bool topRowFirst = false;

        bool operator==(const Want& o) const
        {
            return texture == o.texture && size == o.size && topRowFirst == o.topRowFirst;
        }
        bool operator!=(const Want& o) const { return !(*this == o); }
    };

    struct Picture
    {
        QImage image;       // top row first, opaque
        quint64 serial = 0; // grows with every picture delivered to the view
        quint32 frame = 0;  // the compositor's frame it shows
    };

    static PreviewPictures& instance();

    // GUI side. A want without texture or pixels is the same as forget.
    void want(const void* view, const Want& w);
    void forget(const void* view);
    Picture picture(const void* view) const;

    // Compositor side: what is wanted now, then each picture read back.
    QVector<QPair<const void*, Want>> wanted() const;
    void deliver(const void* view, const Want& w, const QImage& image, quint32 frame);

    // The size of the picture read back for a view asking for `asked`: a
    // preview larger than kLargestPicture gets a picture that fits it (same
    // shape) and paints it scaled up, so a maximised window costs the mix no
    // more than one at its default size.
    static QSize pictureSize(QSize asked);
    static constexpr QSize kLargestPicture{960, 540};

    // Compositor thread only: an image of `size` to read into that no view
    // holds any more, reused from earlier mixes where one is free (taken out
    // of the keep, so writing it copies nothing); given back once delivered.
    // Then the sizes still read back, whose images are kept (others go).
    QImage takeImage(QSize size);
    void giveBack(const QImage& image);
    void keepImagesOf(const std::vector<QSize>& sizes);
    // Images kept for reuse, held or not (what a steady stream settles on).
    int keptImages() const;
    static constexpr int kImagesPerSize = 8;

private:
    struct Entry
    {
        Want want;
        Picture picture;
    };
    mutable QMutex lock;
    QHash<const void*, Entry> views;
    std::map<std::pair<int, int>, std::vector<QImage>> images;
};
