#pragma once
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <QString>
#include <QWidget>
#include <QAbstractSocket>
#include <memory>

class CallInvitation;
class CallPreviewBox;
class CallSource;
class QNetworkAccessManager;
class QWebSocket;

namespace zvrtc {
class IWebRTCManager;
}
namespace Ui {
class CallWidget;
}

// One call room: its call client, its signalling connection to the call
// server, the room key that names it there, and the small panel that shows
// its progress. The room answers the guest's offer and never offers itself.
//
// The call server is the "Calls"/"CallServer" setting: "wss://host[:port]",
// serving the signalling socket at "/wsapp/" and the guest page at
// "/v2.html". Plain "ws://" is accepted for loopback addresses only.
class CallWidget : public QWidget
{
    Q_OBJECT
public:
    enum State { Idle = 0, Connecting = 1, Waiting = 2, InConversation = 3 };

    CallWidget(int index, QString name, QWidget* parent = nullptr);
    // With a call client of the caller's (tests record what the room hands
    // it); null makes the room's own.
    CallWidget(int index, QString name, zvrtc::IWebRTCManager* client, QWidget* parent);
    ~CallWidget() override;

    int index() const { return roomIndex; }
    QString name() const { return roomName; }
    QString title() const { return roomTitle; }
    zvrtc::IWebRTCManager* client() const { return callClient; }
    CallSource* callSource() const { return source; }
    CallPreviewBox* previewBox() const { return preview; }
    CallInvitation* invitation() const { return invite; }
    int state() const { return roomState; }
    // The text of the status page and the page in front (0 status,
    // 1 invitation, 2 call control).
    QString statusText() const;
    int currentPage() const;

    // Opens the signalling connection when the room is idle.
    void startCall();
    // Binds the engine's call source of this room.
    void attachCallSource(CallSource* source);
    // The guest link; empty while there is no room key or no call server.
    QString getRoomURL() const;

    // The call server address from the settings, or an empty URL with the
    // reason in `why` when it is missing or not allowed.
    static QUrl callServer(QString* why = nullptr);

public slots:
    // A new signalling connection, whatever the state ("Re-call").
    void connectToServer();
    // Ends the conversation and closes the signalling connection ("End call").
    void cancelConversation();
    void onSendMessageToServer(QJsonObject obj);
    void on_copyBtn_clicked();
    // ">>": the invitation for the contact typed in.
    void on_cmdSend_clicked();

signals:
    // The only way a signalling message leaves the room (any thread).
    void sendMessageToServer(QJsonObject obj);
    void stateChanged(int state);

private:
    void build(zvrtc::IWebRTCManager* given);
    void setState(int state);
    void onConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onTextMessage(const QString& text);
    void onConversationStarted();
    void onSourceShutdown();
    void dropSocket();
    void showStatus(const QString& text);

    int roomIndex;
    QString roomName;
    QString roomTitle;
    zvrtc::IWebRTCManager* callClient = nullptr;
    QPointer<CallSource> source;
    CallPreviewBox* preview = nullptr;
    CallInvitation* invite = nullptr;
    QWebSocket* socket = nullptr;
    QString roomKey;
    // Lets the call client's threads reach the room only while it exists.
    struct Relay;
    std::shared_ptr<Relay> relay;
    int roomState = Idle;
    std::unique_ptr<Ui::CallWidget> ui;
};
