#pragma once
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QVector>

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

    // Pictures of this many pixels a side at most, whatever a view asks.
    static constexpr int kLargestSide = 4096;

private:
    struct Entry
    {
        Want want;
        Picture picture;
    };
    mutable QMutex lock;
    QHash<const void*, Entry> views;
};
