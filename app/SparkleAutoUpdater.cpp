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
#include <QVersionNumber>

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
    if (address.isEmpty())
        return "no address set";
    if (!address.isValid() || address.host().isEmpty())
        return "not a valid address";
    if (address.scheme().toLower() != "https")
        return "only HTTPS addresses are used";
    return QString();
}

QString SparkleAutoUpdater::newerVersion(const QByteArray& document, const QString& current)
{
    const QJsonDocument doc = QJsonDocument::fromJson(document);
    if (!doc.isObject())
        return QString();
    const QString offered = doc.object().value("version").toString().trimmed();
    int suffix = 0;
    const QVersionNumber offeredNumber = QVersionNumber::fromString(offered, &suffix);
    // Only plain dotted numbers: anything else is not a version we understand.
    if (offeredNumber.isNull() || suffix != offered.size())
        return QString();
    if (QVersionNumber::compare(offeredNumber, QVersionNumber::fromString(current)) <= 0)
        return QString();
    return offeredNumber.toString();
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(20000);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString("%1/%2").arg(ZV_BUNDLE_EXECUTABLE, ZV_BUNDLE_SHORT_VERSION));
    reply = network->get(request);
    // A version document is small: anything much larger is not one.
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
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
    reply = nullptr;
    if (!r)
        return;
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
