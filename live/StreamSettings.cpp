/*
 * Reads the "start" message's text members into typed stream settings and works out the video bit
 * rate. Missing or malformed values turn into empty text or 0 instead of an error, so the caller
 * must check the result itself.
 */
#include "live/StreamSettings.h"

#include <QJsonDocument>
#include <QStringList>
#include <cmath>

namespace {

QString text(const QJsonObject& object, const char* key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

int decimal(const QString& s)
{
    bool ok = false;
    const int v = s.toInt(&ok, 10);
    return ok ? v : 0;
}

}

int StreamSettings::videoBitrate(int totalKbps, int audioKbps)
{
    // A total of 1000 with 128 audio takes off 89 (89.6 cut down) and leaves 911 for video.
    const int video = totalKbps - static_cast<int>(std::trunc(audioKbps * 0.7));
    return video < 128 ? 128 : video;
}

StreamSettings StreamSettings::fromJson(const QJsonObject& object, int audioKbps)
{
    StreamSettings s;
    QString server = text(object, "server_url");
    if (server.startsWith("rtmps://")) {
        s.ssl = true;
        server.remove("rtmps://");
    } else {
        server.remove("rtmp://");
    }
    const QStringList parts = server.split(':');
    s.host = parts.value(0);
    // The default port applies only when there is no colon: "host" gives 1935, but "host:abc"
    // gives 0.
    s.port = parts.size() >= 2 ? decimal(parts.at(1)) : 1935;
    s.app = text(object, "app_name");
    s.stream = text(object, "stream_name");
    s.bitrate = decimal(text(object, "bitrate"));
    // "1280x720" gives 1280 and 720; empty text gives 0 for both.
    const QStringList size = text(object, "size").split('x');
    s.width = decimal(size.value(0));
    // A size without a second piece reads as height 0.
    s.height = decimal(size.value(1));
    s.liveId = text(object, "live_id");
    s.token = text(object, "token");
    s.audioKbps = audioKbps;
    s.videoKbps = videoBitrate(s.bitrate, audioKbps);
    return s;
}

// Works on its own copy, so the caller's object keeps the key and token it needs for streaming.
QJsonObject StreamSettings::withoutSecrets(QJsonObject object)
{
    object.remove("stream_name");
    object.remove("token");
    return object;
}

QString StreamSettings::describe() const
{
    return QString("host %1 port %2 app %3 size %4x%5 bitrate %6 video %7 audio %8%9")
        .arg(host)
        .arg(port)
        .arg(app)
        .arg(width)
        .arg(height)
        .arg(bitrate)
        .arg(videoKbps)
        .arg(audioKbps)
        .arg(ssl ? " (TLS)" : "");
}
