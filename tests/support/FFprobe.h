#pragma once
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// ffprobe with JSON output (-show_format -show_streams, plus what the caller
// adds), run on a file or a live URL; started and read without blocking the
// caller's event loop.
class FFprobe
{
public:
    void start(const QString& input, const QStringList& extra = {});
    bool isFinished() const { return process.state() == QProcess::NotRunning; }
    // Waits (spinning the event loop) and returns the parsed output, empty on
    // failure with the reason in error().
    QJsonObject result(int timeoutMs = 30000);
    QString error() const { return why; }

    // The streams of kind "video" or "audio".
    static QJsonObject stream(const QJsonObject& probe, const QString& kind);
    // The packets (-show_packets) of kind "video" or "audio", in file order.
    static QList<QJsonObject> packets(const QJsonObject& probe, const QString& kind);
    // A packet's time field ("pts_time", "dts_time") in ms.
    static qint64 ms(const QJsonObject& packet, const char* field);
    // Blocking run on a file.
    static QJsonObject probeFile(const QString& path, const QStringList& extra = {}, QString* error = nullptr);

private:
    QProcess process;
    QString why;
};
