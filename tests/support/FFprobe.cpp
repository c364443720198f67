/*
 * Runs ffprobe as a child process and turns its JSON into Qt objects. start() launches it,
 * result() waits and parses, and the static helpers pick streams and packets out of the returned
 * object. probeFile() does the whole run in one call.
 */
#include "tests/support/FFprobe.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

void FFprobe::start(const QString& input, const QStringList& extra)
{
    process.start("ffprobe", QStringList{"-v", "error", "-of", "json", "-show_format", "-show_streams"} + extra
                                 + QStringList{input});
}

QJsonObject FFprobe::result(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (process.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QEventLoop loop;
        QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                         &QEventLoop::quit);
        // Wakes the loop after 50 ms at the latest, so that the time limit is checked even while
        // ffprobe stays silent.
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        why = "ffprobe timed out";
        return {};
    }
    const QByteArray out = process.readAllStandardOutput();
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(out, &pe);
    // Catches an ffprobe that could not be started too: its empty output is no JSON object.
    if (process.exitCode() != 0 || !doc.isObject()) {
        why = "ffprobe failed: " + QString::fromLocal8Bit(process.readAllStandardError()) + pe.errorString();
        return {};
    }
    return doc.object();
}

QJsonObject FFprobe::stream(const QJsonObject& probe, const QString& kind)
{
    for (const QJsonValue& s : probe.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == kind)
            return s.toObject();
    return {};
}

QList<QJsonObject> FFprobe::packets(const QJsonObject& probe, const QString& kind)
{
    QList<QJsonObject> out;
    // Without -show_packets in the run there is no such array and the list stays empty.
    for (const QJsonValue& v : probe.value("packets").toArray())
        if (v.toObject().value("codec_type").toString() == kind)
            out.append(v.toObject());
    return out;
}

qint64 FFprobe::ms(const QJsonObject& packet, const char* field)
{
    // ffprobe writes these times as strings in seconds: "1.024" gives 1024. A missing field reads
    // as 0.
    return qRound64(packet.value(field).toString().toDouble() * 1000);
}

QJsonObject FFprobe::probeFile(const QString& path, const QStringList& extra, QString* error)
{
    FFprobe p;
    p.start(path, extra);
    const QJsonObject r = p.result();
    if (error)
        *error = p.error();
    return r;
}
