#pragma once
#include <QJsonObject>
#include <QString>

// The stream settings a service page (or the direct streaming window) hands
// over in a "start" message, read the way the engine needs them.
struct StreamSettings
{
    bool ssl = false;
    QString host;
    int port = 1935;
    QString app;
    QString stream; // the stream key: never logged
    int width = 0;
    int height = 0;
    int bitrate = 0; // the page's total, kbit/s
    int videoKbps = 128;
    int audioKbps = 128;
    QString liveId;
    QString token; // never logged

    // Every member is read as text; anything else (a number included) reads
    // as empty text, and text that is not a decimal integer as 0.
    static StreamSettings fromJson(const QJsonObject& object, int audioKbps);
    // The page's total less the whole part of 0.7 times the audio, at least 128.
    static int videoBitrate(int totalKbps, int audioKbps);
    // The object with the stream key and the token left out, for log lines.
    static QJsonObject withoutSecrets(QJsonObject object);
    // Host, port, application, size and bit rates, for a log line.
    QString describe() const;
};
