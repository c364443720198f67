/*
 * Fetches the version document, compares its version with the program's own and announces a newer
 * one. checkForUpdates() vets the address and starts the request; onFinished() takes the reply,
 * lets newerVersion() judge the body and emits checked(). The reply pointer doubles as the busy
 * flag: set while a request runs, cleared as soon as it finishes. A refused address also ends in
 * checked(), with an empty string.
 */
#include "app/SparkleAutoUpdater.h"
#include "app/ShellSeam.h"
#include "app/TrayNotificationsHelper.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "platform/BundleValues.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

SparkleAutoUpdater::SparkleAutoUpdater(QObject* parent)
    : QObject(parent), network(new QNetworkAccessManager(this))
{
}

SparkleAutoUpdater::~SparkleAutoUpdater()
{
    if (reply)
        reply->abort();
}

QUrl SparkleAutoUpdater::versionAddress()
{
    SettingsManager s("Update");
    return QUrl(s.getStringValue("VersionURL").trimmed());
}

QString SparkleAutoUpdater::refusal(const QUrl& address)
{
    // The first failing test names the reason. An address with a host but plain "http" passes the
    // first two and is turned down by the scheme.
    if (address.isEmpty())
        return "no address set";
    if (!address.isValid() || address.host().isEmpty())
        return "not a valid address";
    if (address.scheme().toLower() != "https")
        return "only HTTPS addresses are used";
    return QString();
}

// The numbers of a plain dotted version ("1.10.2"); empty for anything else.
static QList<qulonglong> versionNumbers(const QString& text)
{
    // At most nine digits a part, so toULongLong() cannot overflow. "1.10" passes; "v1.2", "1..2"
    // and "1.2-beta" give an empty list, which newerVersion() treats as no update.
    static const QRegularExpression plain("^\\d{1,9}(\\.\\d{1,9})*$");
    QList<qulonglong> numbers;
    if (!plain.match(text).hasMatch())
        return numbers;
    for (const QString& part : text.split('.'))
        numbers.append(part.toULongLong());
    return numbers;
}

QString SparkleAutoUpdater::newerVersion(const QByteArray& document, const QString& current)
{
    const QJsonDocument doc = QJsonDocument::fromJson(document);
    if (!doc.isObject())
        return QString();
    const QString offered = doc.object().value("version").toString().trimmed();
    const QList<qulonglong> a = versionNumbers(offered);
    const QList<qulonglong> b = versionNumbers(current.trimmed());
    if (a.isEmpty() || b.isEmpty())
        return QString();
    // Missing parts count as 0: "1.0" is "1.0.0".
    for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
        // The first part that differs decides: "1.10" against "1.9" compares 1 with 1, then 10
        // with 9, and is newer, though as text it would sort lower.
        const qulonglong x = i < a.size() ? a[i] : 0;
        const qulonglong y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y ? offered : QString();
    }
    return QString();
}

void SparkleAutoUpdater::checkForUpdates()
{
    if (reply)
        return; // one check at a time
    const QUrl address = versionAddress();
    const QString why = refusal(address);
    if (!why.isEmpty()) {
        qDebug() << "UPDATE CHECK SKIPPED:" << why;
        emit checked(QString());
        return;
    }
    QNetworkRequest request(address);
    // Redirects are followed, but not from HTTPS down to HTTP, so the scheme rule of refusal()
    // holds for the later hops too.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A transfer that stalls for 20 seconds is aborted and finishes with an error; otherwise a
    // silent server would keep the busy flag set and block later checks.
    request.setTransferTimeout(20000);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString("%1/%2").arg(ZV_BUNDLE_EXECUTABLE, ZV_BUNDLE_SHORT_VERSION));
    reply = network->get(request);
    // A version document is small: anything much larger is not one.
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        // Once onFinished() has run the pointer is null, so a late progress signal does nothing.
        if (received > maxDocumentBytes && reply)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &SparkleAutoUpdater::onFinished);
}

void SparkleAutoUpdater::checkForUpdatesStrong()
{
    checkForUpdates();
}

void SparkleAutoUpdater::onFinished()
{
    QNetworkReply* r = reply;
    // Cleared before checked() goes out, so a slot on that signal can start the next check.
    reply = nullptr;
    if (!r)
        return;
    // The reply is still emitting finished() here, so it must not be deleted on the spot.
    r->deleteLater();
    QString newer;
    if (r->error() != QNetworkReply::NoError) {
        qDebug() << "UPDATE CHECK FAILED:" << r->errorString();
    } else {
        newer = newerVersion(r->read(maxDocumentBytes), ZV_BUNDLE_SHORT_VERSION);
        if (!newer.isEmpty()) {
            qDebug() << "UPDATE AVAILABLE:" << newer;
            const QString text =
                QString("%1 %2 is available (this is %3).").arg(getBundleName(), newer, ZV_BUNDLE_SHORT_VERSION);
            // Without sound output the program runs without a tray icon; the
            // notice still goes out through the seam.
            if (TrayNotificationsHelper::exists())
                TrayNotificationsHelper::instance()->showMessage("Update available", text);
            else
                ShellSeam::current().trayMessage(nullptr, "Update available", text);
        }
    }
    emit checked(newer);
}
