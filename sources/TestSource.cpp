/*
 * Draws a test picture on its own thread and hands it out through yieldFrame. init sets the size
 * before starting the thread, which draws with it; stop requests the end and waits, and the
 * destructor relies on that.
 */
#include "sources/TestSource.h"

#include <QFont>
#include <QPainter>
#include <QPen>

TestSource::TestSource(QObject* parent) : QThread(parent) {}

TestSource::~TestSource()
{
    stop();
}

void TestSource::init(int w, int h)
{
    width = w;
    height = h;
    setObjectName("zv-test-src");
    start(QThread::InheritPriority);
}

void TestSource::stop()
{
    requestInterruption();
    wait();
}

void TestSource::run()
{
    while (!isInterruptionRequested()) {
        onTimer();
        // Drawing time adds to the 40 ms, so the rate stays below 25 pictures a second.
        msleep(40);
    }
}

void TestSource::onTimer()
{
    emit yieldFrame(drawPicture(QTime::currentTime()));
}

QString TestSource::pictureText(const QTime& now) const
{
    return QString("%1 - %2").arg(quintptr(this)).arg(now.toString());
}

QImage TestSource::drawPicture(const QTime& now) const
{
    // At least 1 by 1, since a QImage without area cannot be painted on.
    QImage image(qMax(width, 1), qMax(height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    QFont font = painter.font();
    // Width 640 gives 32 pixels; widths under 20 are raised to 1.
    font.setPixelSize(qMax(width / 20, 1));
    painter.setFont(font);
    // Light on the black fill, so the picture shows something.
    QPen pen(Qt::white);
    pen.setWidth(2);
    painter.setPen(pen);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.drawText(image.rect(), Qt::AlignCenter, pictureText(now));
    // Centred on two opposite corners, so a quarter of each circle shows.
    const int radius = width / 8;
    painter.drawEllipse(QPoint(0, 0), radius, radius);
    painter.drawEllipse(QPoint(width, height), radius, radius);
    return image;
}
