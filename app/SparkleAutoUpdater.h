#pragma once
#include "app/AutoUpdater.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The program's update check: fetches a small version document over HTTPS
// from the address in the settings (group "Update", key "VersionURL"; empty:
// no check) and shows a tray message when it names a newer version. Nothing is
// downloaded or run.
//
// The document is JSON: {"version": "1.2.0"}.
class SparkleAutoUpdater : public QObject, public AutoUpdater
{
    Q_OBJECT
public:
    explicit SparkleAutoUpdater(QObject* parent = nullptr);
    ~SparkleAutoUpdater() override;

    void checkForUpdates() override;
    void checkForUpdatesStrong() override;

    // The version the document names when it is newer than `current`;
    // otherwise (older, the same, unreadable) empty.
    static QString newerVersion(const QByteArray& document, const QString& current);
    // Why an address is not used for the check, or empty when it is fine.
    static QString refusal(const QUrl& address);
    // The setting's address.
    static QUrl versionAddress();

    static constexpr qint64 maxDocumentBytes = 64 * 1024;

signals:
    // The check ended; `newer` is the newer version, or empty.
    void checked(QString newer);

private:
    void onFinished();

    QNetworkAccessManager* network;
    QPointer<QNetworkReply> reply;
};
