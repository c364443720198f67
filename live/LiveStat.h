#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class Comments;

// The audience counters of the current live video by name ("EYE", "LIKE",
// "LOVE", "HAHA", "WOW", "SAD", "ANGRY", "COMMENTS"; an absent name counts 0)
// and the comments window. Subclasses poll a service.
class LiveStat : public QObject
{
    Q_OBJECT
public:
    explicit LiveStat(QObject* parent = nullptr);
    ~LiveStat() override;

    QMap<QString, int> counters() const { return stat; }
    int count(const QString& name) const { return stat.value(name, 0); }
    bool isRunning() const { return running; }
    QString liveId() const { return live; }
    QStringList reactionTypes() const { return reactions; }
    Comments* commentsWindow() const { return comments; }

signals:
    void newLiveStat();

public slots:
    virtual void start(QString liveId, QString token) = 0;
    virtual void stop() = 0;
    virtual void doFakeStat() = 0;
    virtual void showCommentsBlock() = 0;

protected:
    // The end of a running session: the token gone from here, the engine and
    // the comments page, the counters emptied and announced.
    void endSession();

    QMap<QString, int> stat;
    bool running = false;
    QString live;
    QString token;
    QStringList reactions;
    Comments* comments = nullptr;
};
