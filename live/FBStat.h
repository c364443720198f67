#pragma once
#include "live/LiveStat.h"

#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Audience counters of a Facebook live video, polled from the Graph API:
// viewers, the reactions of each type and the comments.
class FBStat : public LiveStat
{
    Q_OBJECT
public:
    // Delays of the polls in milliseconds.
    struct Timing
    {
        int firstViewers = 5000;
        int firstReactions = 5000;
        int firstComments = 8000;
        int viewersAfterReply = 15000;
        int reactionsEvery = 15000;
        int commentsAfterReply = 8000;
        int requestTimeout = 10000; // a reply that takes longer counts as failed
    };

    explicit FBStat(QObject* parent = nullptr);
    ~FBStat() override;

    void setTiming(const Timing& t) { timing = t; }
    Timing currentTiming() const { return timing; }

public slots:
    void start(QString liveId, QString token) override;
    void stop() override;
    void doFakeStat() override;
    void showCommentsBlock() override;

    void sendRequest();
    void replyFinished(QNetworkReply* reply);
    void sendReactionRequest();
    void replyReactionFinished(QNetworkReply* reply);
    void sendCommentsRequest();
    void replyCommentsFinished(QNetworkReply* reply);

private:
    enum Kind { Viewers, Reactions, Comments_, KindCount };

    void arm(int ms, void (FBStat::*send)());
    QNetworkReply* get(QNetworkAccessManager* channel, const QUrl& url);
    bool current(QNetworkReply* reply) const;
    // The body of a good reply; logs the first failure of a kind in a row.
    bool readReply(QNetworkReply* reply, Kind kind, QByteArray* body);
    void noteParsed(bool ok, Kind kind);
    void releaseChannels();
    void reportUnusableRoot();

    Timing timing;
    quint64 generation = 0;
    QNetworkAccessManager* viewersChannel = nullptr;
    QNetworkAccessManager* reactionsChannel = nullptr;
    QNetworkAccessManager* commentsChannel = nullptr;
    bool failureLogged[KindCount] = {false, false, false};
    bool rootLogged = false;
};
