#pragma once
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <gtest/gtest.h>
#include <cmath>

// Pictures for the overlay tests: where something is painted, and
// comparisons with reference pictures made once and checked in.
namespace OverlayTestPictures {

// The bounding box of the pixels where `picture` differs from `base` (of
// the same size) by more than `threshold` in any channel; with a null base,
// the pixels whose alpha is above `threshold`.
inline QRect paintedBox(const QImage& picture, const QImage& base = QImage(), int threshold = 60)
{
    const QImage p = picture.convertToFormat(QImage::Format_ARGB32);
    const QImage b = base.isNull() ? QImage() : base.convertToFormat(QImage::Format_ARGB32);
    QRect box;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const QRgb c = p.pixel(x, y);
            bool painted;
            if (b.isNull()) {
                painted = qAlpha(c) > threshold;
            } else {
                const QRgb d = b.pixel(x, y);
                painted = std::abs(qRed(c) - qRed(d)) > threshold || std::abs(qGreen(c) - qGreen(d)) > threshold
                          || std::abs(qBlue(c) - qBlue(d)) > threshold
                          || std::abs(qAlpha(c) - qAlpha(d)) > threshold;
            }
            if (painted)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The picture over opaque black, so that comparisons see what a viewer sees.
inline QImage flattened(const QImage& picture)
{
    QImage out(picture.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter(&out).drawImage(0, 0, picture);
    return out;
}

// Compares `picture`, flattened and scaled to `size`, with
// tests/overlays/reference/<name>.png. Not pixel-exact: font versions
// differ in hinting and antialiasing. ZV_WRITE_REFERENCES=1 writes the
// reference instead. On a failure both pictures are saved in the working
// folder (next to the test log).
inline ::testing::AssertionResult matchesReference(const QImage& picture, const QString& name, QSize size)
{
    const QImage actual = flattened(picture).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString path = TestEnv::sourceDir() + "/tests/overlays/reference/" + name + ".png";
    if (qEnvironmentVariableIntValue("ZV_WRITE_REFERENCES") == 1) {
        actual.save(path);
        return ::testing::AssertionSuccess() << "written";
    }
    const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
    const auto fail = [&](const QString& why) {
        actual.save(QDir::current().filePath(name + "-actual.png"));
        reference.save(QDir::current().filePath(name + "-expected.png"));
        return ::testing::AssertionFailure() << name.toStdString() << ": " << why.toStdString();
    };
    if (reference.isNull())
        return fail("no reference picture at " + path);
    if (reference.size() != actual.size())
        return fail(QString("size %1x%2, reference %3x%4")
                        .arg(actual.width()).arg(actual.height()).arg(reference.width()).arg(reference.height()));
    double sum = 0;
    int far = 0;
    const int n = actual.width() * actual.height();
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y), r = reference.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(r)), std::abs(qGreen(a) - qGreen(r)),
                                    std::abs(qBlue(a) - qBlue(r))});
            sum += d;
            if (d > 64)
                ++far;
        }
    }
    const double mean = sum / n;
    if (mean > 4.0 || far > n / 50)
        return fail(QString("mean difference %1, %2 of %3 pixels far off").arg(mean).arg(far).arg(n));
    return ::testing::AssertionSuccess();
}

// Writes a theme folder under the settings folder's `userFolder`.
inline QString writeUserTheme(const QString& settingsDir, const QString& userFolder, const QString& name,
                              const QByteArray& settings, const QImage& background = QImage())
{
    const QString folder = settingsDir + "/" + userFolder + "/" + name;
    QDir().mkpath(folder);
    if (!settings.isNull()) {
        QFile f(folder + "/settings.json");
        f.open(QIODevice::WriteOnly);
        f.write(settings);
    }
    if (!background.isNull())
        background.save(folder + "/background.png");
    return folder;
}

} // namespace OverlayTestPictures
