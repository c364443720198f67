#pragma once
#include "live/LiveStat.h"

#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Audience counters of a YouTube live video, polled from the Data API:
// concurrent viewers ("EYE") and the live chat's message count ("COMMENTS",
// -1 while only the chat is known). A refused access token is renewed once
// with the refresh token kept in the user's secret store.
class YTStat : public LiveStat
{
    Q_OBJECT
public:
    // Delays of the polls in milliseconds.
    struct Timing
    {
        int firstVideo = 5000;
        int waitForToken = 8000; // video poll while a renewal is under way
        int pollEvery = 10000;   // both polls, after each reply
        int requestTimeout = 10000;
    };

    explicit YTStat(QObject* parent = nullptr);
    ~YTStat() override;

    void setTiming(const Timing& t) { timing = t; }
    Timing currentTiming() const { return timing; }
    QString chatId() const { return chat; }

    // Settings of the group "YTStat": "ApiRoot", "TokenEndpoint", "ClientId".
    static QString apiRoot();
    static QString tokenEndpoint();
    static QString clientId();
    // Entries of the secret store (service "Zentrovia").
    static const char* refreshTokenKey();
    static const char* clientSecretKey();

    static QUrl videoUrl(const QString& root, const QString& liveId, const QString& token);
    static QUrl broadcastUrl(const QString& root, const QString& liveId, const QString& token);
    static QUrl chatPageUrl(const QString& root, const QString& chatId, const QString& token);
    // The form body of a renewal.
    static QByteArray renewalBody(const QString& refreshToken, const QString& clientId, const QString& secret);

public slots:
    void start(QString liveId, QString token) override;
    void stop() override;
    void doFakeStat() override;
    void showCommentsBlock() override;

    void getVideoInfo();
    void getCommentsInfo();

public:
    void refreshToken();

private:
    void arm(int ms, void (YTStat::*poll)());
    QNetworkReply* send(const QUrl& url, const QByteArray* form = nullptr);
    void videoFinished(QNetworkReply* reply, quint64 g);
    void commentsFinished(QNetworkReply* reply, quint64 g);
    void renewalFinished(QNetworkReply* reply, quint64 g);
    void postRenewal(const QString& refresh, const QString& secret);
    void renewalFailed(const QString& why);

    Timing timing;
    QNetworkAccessManager* channel = nullptr;
    QString chat;
    quint64 generation = 0;
    bool renewing = false;
    bool rootLogged = false;
};
