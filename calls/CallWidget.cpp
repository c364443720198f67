/*
 * Carries one call room's signalling between a WebSocket and the call client and shows the
 * progress on a three-page panel. connectToServer() opens the socket, onConnected() joins with the
 * room key, and incoming offers and candidates are handed to the client. The client's answers,
 * candidates and states come back through queued calls on the GUI thread, and messages leave by
 * the sendMessageToServer signal. Hanging up, a socket error and a re-call go through
 * dropSocket(), and a null socket then tells late calls that the room has hung up.
 */
#include "calls/CallWidget.h"
#include "platform/ServiceAddress.h"
#include "calls/CallInvitation.h"
#include "calls/CallPanel.h"
#include "calls/CallPreviewBox.h"
#include "calls/CallSource.h"
#include "calls/IWebRTCManager.h"
#include "core/CommonHelpers.h"
#include "core/SettingsManager.h"
#include "sceneui/SceneUiShell.h"
#include "ui_CallWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSslError>
#include <QWebSocket>

// The call client calls back on its own threads; the room may be gone by
// then (tests make and drop rooms), so they go through this.
struct CallWidget::Relay
{
    // Held while the pointer is checked and the call is queued, so the destructor cannot clear it
    // in between. A call already queued is discarded by Qt once the room, its context object, is
    // destroyed.
    QMutex mutex;
    CallWidget* room = nullptr;
};

namespace {

// Names a message for the log without its content. An object with neither key, as onConnected()
// sends, counts as a join.
const char* messageKind(const QJsonObject& obj)
{
    if (obj.contains("sdp"))
        return "answer";
    if (obj.contains("ice"))
        return "candidate";
    return "join";
}
} // namespace

CallWidget::CallWidget(int index, QString name, QWidget* parent) : CallWidget(index, name, nullptr, parent)
{
}

CallWidget::CallWidget(int index, QString name, zvrtc::IWebRTCManager* given, QWidget* parent)
    : QWidget(parent), roomIndex(index), roomName(name), roomTitle("Room " + name), ui(new Ui::CallWidget)
{
    build(given);
}

void CallWidget::build(zvrtc::IWebRTCManager* given)
{
    // Besides making the widgets, this connects slots by name, which is why on_copyBtn_clicked()
    // and on_cmdSend_clicked() have no connect below. Renaming those slots or buttons breaks the
    // link silently.
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui->lblRoomName->setText(roomTitle);

    preview = new CallPreviewBox(this);
    preview->setMinimumWidth(150);
    preview->setMaximumWidth(150);
    ui->horizontalLayoutLeft->addWidget(preview);
    ui->stackedWidget->setMaximumHeight(60);

    // Direct when emitted on the GUI thread, queued when emitted from another one, so the socket
    // is used on its own thread either way.
    connect(this, &CallWidget::sendMessageToServer, this, &CallWidget::onSendMessageToServer, Qt::AutoConnection);

    ui->cmdRecall->hide();
    ui->endCallButton->hide();
    connect(ui->endCallButton, &QPushButton::clicked, this, &CallWidget::cancelConversation);
    connect(ui->cmdRecall, &QPushButton::clicked, this, &CallWidget::connectToServer);

    // The room does not own the client: the destructor leaves it alone, whether it was given or
    // made here.
    callClient = given;
    if (!callClient)
        zvrtc::IWebRTCManager::createWebRTCManager(&callClient);
    relay = std::make_shared<Relay>();
    relay->room = this;
    // The callbacks hold a share of the relay, so it outlives the room for as long as the client
    // keeps them.
    std::shared_ptr<Relay> r = relay;
    // The client calls back on its own threads: only plain strings cross
    // over, and the messages are made and sent on the GUI thread.
    callClient->init(
        [r](const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate) {
            QMutexLocker lock(&r->mutex);
            if (!r->room)
                return;
            QMetaObject::invokeMethod(
                r->room,
                [room = r->room, sdpMid, sdpMLineIndex, candidate] {
                    QJsonObject ice;
                    ice["candidate"] = QString::fromStdString(candidate);
                    ice["sdpMid"] = QString::fromStdString(sdpMid);
                    ice["sdpMLineIndex"] = sdpMLineIndex;
                    QJsonObject obj;
                    obj["ice"] = ice;
                    emit room->sendMessageToServer(obj);
                },
                Qt::QueuedConnection);
        },
        [r](const std::string& sdp) {
            QMutexLocker lock(&r->mutex);
            if (!r->room)
                return;
            QMetaObject::invokeMethod(
                r->room,
                [room = r->room, sdp] {
                    QJsonObject answer;
                    answer["type"] = "answer";
                    answer["sdp"] = QString::fromStdString(sdp);
                    QJsonObject obj;
                    obj["sdp"] = answer;
                    emit room->sendMessageToServer(obj);
                },
                Qt::QueuedConnection);
        },
        [r](int state) {
            qDebug() << "CHANGE STATE:" << state;
            // Only stable (0) moves the room on. The other states, closed (5) included, are just
            // logged; the room's own ending paths set it back to idle.
            if (state != 0)
                return;
            QMutexLocker lock(&r->mutex);
            if (r->room)
                QMetaObject::invokeMethod(r->room, [room = r->room] { room->onConversationStarted(); },
                                          Qt::QueuedConnection);
        });

    // A function instead of a finished link, because roomKey is still empty here:
    // connectToServer() makes it.
    invite = new CallInvitation(ui->txtContact, ui->cmdSend, ui->lblSend, [this] { return getRoomURL(); }, this);
    ui->copyBtn->setStyleSheet("border:none;color:white;margin:0;padding:0;");
}

CallWidget::~CallWidget()
{
    {
        // Cleared before the rest is torn down, so client threads queue nothing more for this
        // room. The lock waits for a callback that is just queuing.
        QMutexLocker lock(&relay->mutex);
        relay->room = nullptr;
    }
    if (socket) {
        // Disconnected before closing, so that the close cannot call back into a room that is
        // being destroyed. The socket has no parent and must be deleted by hand.
        socket->disconnect(this);
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        delete socket;
        socket = nullptr;
    }
}

// Reads the setting anew on each call, so a changed address takes effect with the next connection
// or link. The result is rebuilt from scheme, host and port alone; a trailing "/" in the setting
// is dropped, and callers add their own path.
QUrl CallWidget::callServer(QString* why)
{
    SettingsManager settings(QStringLiteral("Calls"));
    const QString text = settings.getStringValue(QStringLiteral("CallServer")).trimmed();
    auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QUrl();
    };
    if (text.isEmpty())
        return refuse(QStringLiteral("No call server is set"));
    const QUrl url(text, QUrl::StrictMode);
    // Extra parts are refused instead of cut off, so a mistyped setting is reported and not half
    // used.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !(url.path().isEmpty() || url.path() == "/"))
        return refuse(QStringLiteral("The call server address is not usable"));
    const QString scheme = url.scheme().toLower();
    if (scheme == "wss" || (scheme == "ws" && ServiceAddress::isLoopbackHost(url.host()))) {
        QUrl base;
        base.setScheme(scheme);
        base.setHost(url.host());
        // port() is -1 when the setting names none, and setPort(-1) keeps it unset, so the
        // scheme's default port applies.
        base.setPort(url.port());
        return base;
    }
    return refuse(QStringLiteral("The call server must be a wss:// address"));
}

QString CallWidget::statusText() const
{
    return ui->urlLabel->text();
}

int CallWidget::currentPage() const
{
    return ui->stackedWidget->currentIndex();
}

// Emits on a real change only, so an ending path that runs in an already idle room stays silent.
void CallWidget::setState(int state)
{
    if (roomState == state)
        return;
    roomState = state;
    emit stateChanged(state);
}

// Also brings page 0 to the front, so a new status replaces the invitation or call control page.
void CallWidget::showStatus(const QString& text)
{
    ui->urlLabel->setText(text);
    ui->stackedWidget->setCurrentIndex(0);
}

void CallWidget::startCall()
{
    if (roomState == Idle)
        connectToServer();
}

// Works in any state because the earlier socket is dropped first. A running conversation is not
// ended at the client here; that is left to cancelConversation() and onSocketError().
void CallWidget::connectToServer()
{
    QString why;
    const QUrl server = callServer(&why);
    if (server.isEmpty()) {
        // Nothing to connect to: the room stays idle and says why.
        qDebug().noquote() << "CALL ROOM" << roomName << why;
        dropSocket();
        setState(Idle);
        showStatus(why);
        ui->cmdRecall->show();
        return;
    }
    dropSocket();
    // Made without a parent, so dropSocket() or the destructor has to delete it.
    socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);
    connect(socket, &QWebSocket::connected, this, &CallWidget::onConnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &CallWidget::onSocketError);
    connect(socket, &QWebSocket::textMessageReceived, this, &CallWidget::onTextMessage);
    connect(socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Never ignored: the handshake fails and the error handler follows.
        for (const QSslError& e : errors)
            qDebug().noquote() << "CALL ROOM" << roomName << "certificate refused:" << e.errorString();
    });
    setState(Connecting);
    showStatus("Connecting to meeting server...");
    // Made once and kept for the room's lifetime, so a guest link already sent still names this
    // room after a re-call.
    if (roomKey.isEmpty())
        roomKey = createUuid();
    QUrl url = server;
    url.setPath("/wsapp/");
    socket->open(url);
    ui->cmdRecall->hide();
}

void CallWidget::onConnected()
{
    // The empty object becomes the join message: onSendMessageToServer() adds the room key to it.
    // It goes out before the state changes to Waiting.
    emit sendMessageToServer(QJsonObject());
    setState(Waiting);
    ui->stackedWidget->setCurrentIndex(1);
}

void CallWidget::onSocketError(QAbstractSocket::SocketError error)
{
    // The room goes back to idle, so that choosing it again (or "Re-call")
    // opens a new connection with the same room key.
    qDebug() << "CALL ROOM" << roomName << "signalling socket error" << int(error);
    callClient->cancelConversation();
    if (source)
        source->showStub();
    dropSocket();
    setState(Idle);
    showStatus("Failed connect to meeting server, error: " + QString::number(int(error)));
    ui->endCallButton->hide();
    ui->cmdRecall->show();
}

void CallWidget::onSendMessageToServer(QJsonObject obj)
{
    // A message queued from a client thread may arrive after the room hung up; it is dropped here.
    if (!socket)
        return;
    // Added to this slot's own copy, so the places that build messages need not know the key.
    obj["room_key"] = roomKey;
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact)));
    // Keys, descriptions and candidates stay out of the log.
    qDebug() << "SEND TO SIGNAL-SERVER:" << messageKind(obj);
}

// Text that is not a JSON object is ignored, as are descriptions of a type other than "offer". One
// message may carry both parts; the offer goes first because the client drops candidates while no
// offer is wanted.
void CallWidget::onTextMessage(const QString& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return;
    const QJsonObject obj = doc.object();
    const QJsonValue sdp = obj.value("sdp");
    if (sdp.isObject()) {
        const QJsonObject desc = sdp.toObject();
        if (desc.value("type").isString() && desc.value("type").toString() == "offer")
            callClient->receiveOffer(desc.value("sdp").toString().toStdString());
    }
    const QJsonValue ice = obj.value("ice");
    if (ice.isObject()) {
        const QJsonObject c = ice.toObject();
        if (c.contains("candidate") && c.contains("sdpMid") && c.contains("sdpMLineIndex"))
            callClient->receiveIceCandidate(c.value("sdpMid").toString().toStdString(),
                                            c.value("sdpMLineIndex").toInt(),
                                            c.value("candidate").toString().toStdString());
    }
}

void CallWidget::onConversationStarted()
{
    // A report that was on its way when the room hung up must not reopen it.
    if (!socket)
        return;
    setState(InConversation);
    if (source)
        source->onConversationStart();
    ui->cmdRecall->hide();
    ui->endCallButton->show();
    ui->stackedWidget->setCurrentIndex(2);
}

// The client only queues the ending, so the GUI does not wait for the pipeline. Dropping the
// socket turns a conversation report or message still in the event queue into a no-op. The room
// key stays, and startCall() works again from Idle.
void CallWidget::cancelConversation()
{
    callClient->cancelConversation();
    setState(Idle);
    if (source)
        source->showStub();
    dropSocket();
    ui->endCallButton->hide();
    ui->cmdRecall->show();
    ui->stackedWidget->setCurrentIndex(2);
}

void CallWidget::dropSocket()
{
    if (!socket)
        return;
    // Cleared and disconnected before closing, so nothing the close emits reaches the room.
    // Deletion is deferred because onSocketError() gets here from inside the socket's own signal.
    QWebSocket* old = socket;
    socket = nullptr;
    old->disconnect(this);
    old->close(QWebSocketProtocol::CloseCodeNormal, QString());
    old->deleteLater();
}

void CallWidget::attachCallSource(CallSource* callSource)
{
    source = callSource;
    preview->attachCallSource(callSource);
    // A null source detaches the room and its preview, and then there is nothing to listen to.
    if (callSource)
        connect(callSource, &CallSource::onShutdown, this, &CallWidget::onSourceShutdown);
    preview->show();
}

void CallWidget::onSourceShutdown()
{
    // A late shutdown from a source that has since been replaced must not detach the new one. A
    // direct call has no sender and passes.
    if (sender() && sender() != source.data())
        return;
    source = nullptr;
    preview->attachCallSource(nullptr);
    if (CallPanel* panel = CallPanel::existingInstance())
        panel->hideCallWidget(this);
}

// Maps the signalling scheme to the page's: wss gives https, ws gives http. Spaces in the title
// are encoded, so "Room 2" goes out as "Room%202".
QString CallWidget::getRoomURL() const
{
    const QUrl server = callServer();
    if (server.isEmpty() || roomKey.isEmpty())
        return QString();
    QUrl page = server;
    page.setScheme(server.scheme() == "wss" ? "https" : "http");
    return page.toString(QUrl::FullyEncoded) + "/v2.html?room_key=" + roomKey + "&title="
           + QString(roomTitle).replace(" ", "%20");
}

void CallWidget::on_copyBtn_clicked()
{
    const QString link = getRoomURL();
    // Returning here leaves the clipboard as it was instead of overwriting it with an empty text.
    if (link.isEmpty()) {
        SceneUiShell::notify("Copy invite link", "The room has no guest link yet.");
        return;
    }
    QApplication::clipboard()->setText(link, QClipboard::Clipboard);
    SceneUiShell::notify("Copied", "Invite URL pushed to clipboard. Send it to guest.");
}

void CallWidget::on_cmdSend_clicked()
{
    invite->sendInvite();
}
