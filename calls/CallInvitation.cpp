#include "calls/CallInvitation.h"
#include "core/SettingsManager.h"
#include "platform/ServiceAddress.h"
#include "sceneui/SceneUiShell.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>

namespace {
const char* const group = "Calls";
}

CallInvitation::CallInvitation(QLineEdit* contact, QPushButton* send, QLabel* note, std::function<QString()> link,
                               QObject* parent, QNetworkAccessManager* network)
    : QObject(parent), contact(contact), send(send), note(note), link(std::move(link)),
      nam(network ? network : new QNetworkAccessManager(this))
{
    if (note)
        noteText = note->text();
    connect(nam, &QNetworkAccessManager::finished, this, &CallInvitation::onReplyFinished);
    refresh();
}

QString CallInvitation::serviceRoot()
{
    return SettingsManager(group).getStringValue("InviteServiceRoot");
}

QString CallInvitation::signingText()
{
    return SettingsManager(group).getStringValue("InviteSigningText");
}

bool CallInvitation::isUsableRoot(const QUrl& root)
{
    return ServiceAddress::isUsableRoot(root);
}

QUrl CallInvitation::sendUrl(const QString& root)
{
    QUrl url(root.trimmed(), QUrl::StrictMode);
    if (!isUsableRoot(url))
        return QUrl();
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + "/api/send_invites");
    return url;
}

QString CallInvitation::sigLink(long long ts, const QString& link, const QString& signingText)
{
    const QByteArray text = (link + signingText + QString::number(ts)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QByteArray CallInvitation::requestBody(const QString& contact, const QString& link, long long ts,
                                       const QString& sig)
{
    QJsonObject item;
    item["ver"] = 1001;
    item["contact"] = contact;
    item["link"] = link;
    // As a JSON integer: a double would be written in exponent form.
    item["ts"] = qint64(ts);
    item["sig"] = sig;
    QJsonObject request;
    request["items"] = QJsonArray{item};
    return QJsonDocument(request).toJson(QJsonDocument::Indented);
}

bool CallInvitation::isSuccessReply(const QByteArray& body)
{
    const int zero = body.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? body : body.left(zero)) == QLatin1String("OK");
}

void CallInvitation::refresh()
{
    QString why;
    if (signingText().isEmpty())
        why = tr("Invitations are off: no invite signing text is set");
    else if (!sendUrl(serviceRoot()).isValid())
        why = tr("Invitations are off: no usable invite service address is set");
    on = why.isEmpty();
    if (note)
        note->setText(on ? noteText : why);
    if (contact)
        contact->setEnabled(on);
    if (send)
        send->setEnabled(on && !pending);
}

void CallInvitation::sendInvite()
{
    if (pending || !contact)
        return;
    const QString to = contact->text();
    if (to.isEmpty())
        return;
    refresh();
    if (!on) {
        qDebug() << "SEND INVITE: invitations are off";
        return;
    }
    const QString secret = signingText();
    const QUrl url = sendUrl(serviceRoot());
    if (send)
        send->setEnabled(false);
    const QString guestLink = link ? link() : QString();
    const long long ts = QDateTime::currentMSecsSinceEpoch();
    const QByteArray body = requestBody(to, guestLink, ts, sigLink(ts, guestLink, secret));
    // The request holds the contact, the guest link and the signature: only its size is logged.
    qDebug() << "SEND INVITE: request of" << body.size() << "bytes to" << url.host();

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A redirect could take the request off https; the service answers in place.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kTimeoutMs);
    pending = nam->post(request, body);
}

void CallInvitation::onReplyFinished(QNetworkReply* reply)
{
    if (reply == pending)
        pending = nullptr;
    if (send)
        send->setEnabled(on);
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300
                    && isSuccessReply(body);
    // The body may echo the contact: only the outcome is logged.
    qDebug() << "INVITE REPLY:" << (ok ? "OK" : "failed") << "HTTP" << status << "error"
             << int(reply->error()) << "body bytes" << body.size();
    if (ok)
        SceneUiShell::notify("Send invite", "Successfull send to " + (contact ? contact->text() : QString()));
    else
        SceneUiShell::notify("Error send invite", "We can't send invite. Please check contact.");
    reply->deleteLater();
    emit finished(ok);
}
