#pragma once
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <gtest/gtest.h>

// Scene templates written by the tests. Header-only, like the other
// GoogleTest-side helpers.
namespace SceneTemplates {

// A per-slot template folder `root`/`folder` with a transparent "scene.png"
// and `count` slots side by side ("slot_N.png", black where the slot is);
// returns the path of "scene.png".
inline QString writePerSlot(const QString& root, const QString& folder, int count)
{
    const QDir dir(root);
    dir.mkpath(folder);
    QImage frame(32, 18, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    const QString path = dir.filePath(folder + "/scene.png");
    EXPECT_TRUE(frame.save(path));
    for (int i = 1; i <= count; ++i) {
        QImage slot(32, 18, QImage::Format_ARGB32);
        slot.fill(Qt::white);
        QPainter(&slot).fillRect(QRect((i - 1) * 10, 0, 8, 18), Qt::black);
        EXPECT_TRUE(slot.save(dir.filePath(QString("%1/slot_%2.png").arg(folder).arg(i))));
    }
    return path;
}

} // namespace SceneTemplates
