#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;

// A call room's invitation page: posts the signed invitation request for the
// room's guest link to the invite service and tells the operator how it went.
// The room keeps one (its child), made after its form with its invitation
// controls, its guest link and its network access manager, and forwards its
// ">>" button here (on_cmdSend_clicked -> sendInvite). Without a signing text
// or a usable service address invitations are off, and the page says so.
// Contact, link and signature never reach the log.
class CallInvitation : public QObject
{
    Q_OBJECT
public:
    // The controls are the room's (txtContact, cmdSend, lblSend); `link`
    // gives the room's guest link at the time of sending. Requests go through
    // `network` (the room's, carrying nothing else), or through one of the
    // invitation's own when none is given.
    CallInvitation(QLineEdit* contact, QPushButton* send, QLabel* note, std::function<QString()> link,
                   QObject* parent, QNetworkAccessManager* network = nullptr);

    // Settings of the group "Calls": the invite service's base address
    // ("InviteServiceRoot") and the signing text ("InviteSigningText").
    // Neither has a built-in value.
    static QString serviceRoot();
    static QString signingText();
    // https with a host, or plain http to a loopback address (local
    // stand-ins). No query, fragment or user info.
    static bool isUsableRoot(const QUrl& root);
    // "/api/send_invites" under the root; invalid when the root is not usable.
    static QUrl sendUrl(const QString& root);

    // The lower-case hexadecimal MD5 of the link, the signing text and the
    // decimal ts, joined (UTF-8).
    static QString sigLink(long long ts, const QString& link, const QString& signingText);
    // The indented JSON request: one item under "items".
    static QByteArray requestBody(const QString& contact, const QString& link, long long ts, const QString& sig);
    // Exactly "OK", taken up to the body's first zero byte.
    static bool isSuccessReply(const QByteArray& body);

    // Reads the settings again and turns the page on or off.
    void refresh();
    bool isOn() const { return on; }
    bool isSending() const { return pending != nullptr; }
    QNetworkAccessManager* network() const { return nam; }

    // Posts the invitation for the contact as typed; nothing for an empty
    // contact, while one is under way, or while invitations are off.
    void sendInvite();

    // Bounds a request to a service that never answers.
    static constexpr int kTimeoutMs = 30000;

signals:
    // After each reply (or failure) has been shown.
    void finished(bool ok);

private slots:
    void onReplyFinished(QNetworkReply* reply);

private:
    QLineEdit* contact;
    QPushButton* send;
    QLabel* note;
    std::function<QString()> link;
    QNetworkAccessManager* nam;
    QNetworkReply* pending = nullptr;
    QString noteText;
    bool on = false;
};
