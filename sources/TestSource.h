#pragma once
#include <QImage>
#include <QString>
#include <QThread>
#include <QTime>

// A test picture with the current time, drawn on a thread of its own about
// 25 times a second and handed out through yieldFrame.
class TestSource : public QThread
{
    Q_OBJECT
public:
    explicit TestSource(QObject* parent = nullptr);
    ~TestSource() override;

    // Fixes the picture size and starts drawing.
    void init(int width, int height);
    // Ends the drawing thread.
    void stop();

    // One picture, as of `now`.
    QImage drawPicture(const QTime& now) const;
    // The text it shows: this object's address, then the time.
    QString pictureText(const QTime& now) const;

signals:
    void yieldFrame(const QImage& image);

protected:
    void run() override;

private:
    void onTimer();

    int width = 0;
    int height = 0;
};
