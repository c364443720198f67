/*
 * Runs the remote-control window: a start opens the gate on a local address, shows the page
 * address as text and QR code and asks for the display to stay awake until the stop. onConnect
 * takes paired clients from the gate, and their messages go through processTextMessage, which
 * bounds the arguments and calls one cmd_ method. Those methods work on the scene or the audio
 * panel, either of which may be null, and answer with a JSON object whose "on_cmd" names the
 * command. Loaded themes are cached by name for later runs.
 */
#include "live/RemoteCtrl.h"

#include "core/IManager.h"
#include "core/MainScene.h"
#include "live/QrCode.h"
#include "live/RemoteCtrlGate.h"
#include "overlays/ScrollingTextEditor.h"
#include "overlays/SubtitlesEditor.h"
#include "overlays/ThemeFolder.h"
#include "platform/DisplaySleepAssertion.h"
#include "sceneui/CAudioPanel.h"
#include "ui_RemoteCtrl.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QPixmap>
#include <QWebSocket>
#include <cmath>

namespace {

// The panels hand booleans; the wire carries 1 and 0.
QJsonArray asNumbers(const QJsonArray& flags)
{
    // A value that is no boolean goes through toInt, which gives 0 for anything but a whole
    // number: [true, false, 2] becomes [1, 0, 2].
    QJsonArray out;
    for (const QJsonValue& v : flags)
        out.append(v.isBool() ? (v.toBool() ? 1 : 0) : v.toInt());
    return out;
}

}

RemoteCtrl::RemoteCtrl(MainScene* inScene, CAudioPanel* inAudioPanel, QWidget* parent)
    : QWidget(parent), ui(new Ui::RemoteCtrl), scene(inScene), audioPanel(inAudioPanel),
      sleepAssertion(new DisplaySleepAssertion("Zentrovia Remote Control")), server(new RemoteCtrlGate(this))
{
    ui->setupUi(this);
    ui->boxSteps->hide();
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_StyledBackground);
}

RemoteCtrl::~RemoteCtrl()
{
    // The gate is a child object and is deleted only after this class's members. It is stopped
    // here because stopServer still needs the form and the sleep assertion.
    if (server->isListening())
        stopServer();
}

void RemoteCtrl::on_cmdRun_clicked(bool checked)
{
    if (checked) {
        // A failed start lets the button spring back. setChecked does not emit clicked, so this
        // does not run stopServer.
        if (!startServer())
            ui->cmdRun->setChecked(false);
    } else {
        stopServer();
    }
}

bool RemoteCtrl::isRunning() const
{
    return server->isListening();
}

QString RemoteCtrl::pageUrl() const
{
    return server->pageUrl();
}

bool RemoteCtrl::startServer()
{
    // A second start changes nothing: the port and key already shown stay valid.
    if (server->isListening())
        return true;
    const QString address = detectIPAddress();
    // Nothing in the window has changed yet, so a failed listen needs no undoing.
    if (!server->listen(QHostAddress(address)))
        return false;
    qDebug() << "START REMOTE-WS-SERVER";
    ui->lblIP->setText("IP: " + address);
    ui->lblPort->setText(QString("PORT: %1").arg(server->serverPort()));
    const QString url = server->pageUrl();
    ui->label->setText("On your mobile device go to :  " + url);
    const QImage code = QrCode::render(url, 4);
    // The address is also shown as text, so a missing code does not fail the start.
    if (code.isNull())
        ui->lblQR->clear();
    else
        ui->lblQR->setPixmap(QPixmap::fromImage(code));
    ui->boxSteps->show();
    adjustSize();
    // The gate outlives a stop, and so does this connection; without UniqueConnection each restart
    // would add another one.
    connect(server, &RemoteCtrlGate::newConnection, this, &RemoteCtrl::onConnect, Qt::UniqueConnection);
    if (sleepAssertion->hold())
        qDebug() << "RMCTRL PREVENT SLEEP - ON";
    return true;
}

void RemoteCtrl::stopServer()
{
    qDebug() << "STOP";
    // Every client goes with the server: a phone must pair again.
    server->close();
    ui->boxSteps->hide();
    if (sleepAssertion->release())
        qDebug() << "RMCTRL PREVENT SLEEP - OFF";
}

QString RemoteCtrl::detectIPAddress()
{
    // The first match wins, so on a host with several networks the order of the system's list
    // decides which address the phone is given.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address != QHostAddress(QHostAddress::LocalHost))
            return address.toString();
    }
    // This address can be reached only from the same machine, but it lets the server start without
    // a network.
    return "127.0.0.1";
}

void RemoteCtrl::onConnect()
{
    // Empties the queue, since several clients may be waiting. Clients that vanished in the
    // meantime are skipped by the gate, so the first call may already give null.
    while (QWebSocket* client = server->nextPendingConnection()) {
        qDebug() << "ON REMOTE-CLIENT CONNECT";
        connect(client, &QWebSocket::textMessageReceived, this, &RemoteCtrl::processTextMessage);
        connect(client, &QWebSocket::disconnected, this, &RemoteCtrl::onDisconnect);
    }
}

void RemoteCtrl::onDisconnect()
{
    // sender() is set only while a signal is being delivered; a direct call finds null and does
    // nothing.
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (!client)
        return;
    qDebug() << "REMOTE WS-CLIENT DISCONNECT";
    client->close(QWebSocketProtocol::CloseCodeNormal, QString());
    // Deletion is put off because the client is still emitting the signal that led here. The gate
    // holds clients by QPointer, so its entries turn null by themselves.
    client->deleteLater();
}

int RemoteCtrl::readInt(const QJsonObject& o, const QString& key, int lo, int hi)
{
    // With bounds 0 and 3600, 12 stays 12, 1e12 becomes 3600, and both -5 and 2.5 become 0. The
    // bounds are applied last, so a value that counts as 0 is still raised to a lower bound above
    // 0.
    const QJsonValue v = o.value(key);
    double d = 0;
    if (v.isDouble()) {
        d = v.toDouble();
        if (!std::isfinite(d) || std::floor(d) != d)
            d = 0;
    }
    // Held in double first: a huge whole number must not overflow an int.
    return int(std::min<double>(std::max<double>(d, lo), hi));
}

QString RemoteCtrl::readString(const QJsonObject& o, const QString& key, int maxLength)
{
    // The length counts UTF-16 units, so a character outside the basic plane takes two.
    return o.value(key).toString().left(maxLength);
}

void RemoteCtrl::processTextMessage(QString message)
{
    // The sender is also the one that gets the reply; without it there is nobody to answer.
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (!client)
        return;
    qDebug() << "REMOTE WS MESSAGE:" << message;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
    if (!doc.isObject()) {
        qDebug() << "REMOTE WS MESSAGE IGNORED: not a JSON object";
        return;
    }
    const QJsonObject o = doc.object();
    const QString command = o.value("command").toString();
    // A command not in this chain gets no reply. For turn_scene only the JSON value true means on;
    // 1 or "true" means off. A missing index reads as 0, not as the lower bound -1.
    if (command == "getinfo")
        cmd_getinfo(client);
    else if (command == "turn_scene")
        cmd_turn_scene(client, readInt(o, "index", -1, kMaxIndex), o.value("on") == QJsonValue(true));
    else if (command == "turn_audio")
        cmd_turn_audio(client, readInt(o, "index", -1, kMaxIndex));
    else if (command == "livestat")
        cmd_livestat(client);
    else if (command == "lt_list")
        cmd_lt_list(client);
    else if (command == "lt_run")
        cmd_lt_run(client, readString(o, "theme", kMaxThemeNameLength), readString(o, "first", kMaxLineLength),
                   readString(o, "second", kMaxLineLength), readInt(o, "duration", 0, kMaxDuration));
    else if (command == "lt_hide")
        cmd_lt_hide(client);
    else if (command == "st_list")
        cmd_st_list(client);
    else if (command == "st_run")
        cmd_st_run(client, readString(o, "theme", kMaxThemeNameLength), readString(o, "text", kMaxTickerLength),
                   readInt(o, "repeat", 0, kMaxRepeat), readInt(o, "speed", 0, kMaxSpeed));
    else if (command == "st_hide")
        cmd_st_hide(client);
}

void RemoteCtrl::send_response(QWebSocket* client, QJsonObject reply)
{
    client->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented)));
}

void RemoteCtrl::cmd_getinfo(QWebSocket* client)
{
    // Without a scene or panel its array stays empty, so the reply still has both keys.
    QJsonArray scenes, audios;
    if (scene)
        scene->get_scenes_info(&scenes);
    if (audioPanel)
        audioPanel->get_audios_info(&audios);
    send_response(client, {{"on_cmd", "getinfo"}, {"scenes", asNumbers(scenes)}, {"audios", asNumbers(audios)}});
}

void RemoteCtrl::cmd_turn_scene(QWebSocket* client, int index, bool on)
{
    if (scene) {
        // The index counts only when turning on; off clears the active scene whatever index was
        // sent.
        if (on)
            scene->setActiveSceneByIndex(index);
        else
            scene->setActiveScene(nullptr);
    }
    qDebug() << "TURN SCENE:" << index << (on ? "true" : "false");
    send_response(client, {{"on_cmd", "turn_scene"}});
}

void RemoteCtrl::cmd_turn_audio(QWebSocket* client, int index)
{
    if (audioPanel)
        audioPanel->turnAudioByIndex(index);
    qDebug() << "TURN AUDIO:" << index;
    // The reply tells that the command was handled, not that it had an effect: it is sent without
    // a panel too.
    send_response(client, {{"on_cmd", "turn_audio"}});
}

void RemoteCtrl::cmd_livestat(QWebSocket* client)
{
    const QString text = global_manager ? global_manager->getLiveStat() : QString();
    send_response(client, {{"on_cmd", "livestat"}, {"text", text}});
}

void RemoteCtrl::cmd_lt_list(QWebSocket* client)
{
    ltNames = SubtitlesEditor::getThemesList();
    send_response(client, {{"on_cmd", "lt_list"}, {"items", QJsonArray::fromStringList(ltNames)}});
}

void RemoteCtrl::cmd_lt_run(QWebSocket* client, QString theme, QString first, QString second, int duration)
{
    // A refused name draws nothing, yet the phone still gets its reply.
    if (acceptsThemeName(theme)) {
        const SubtitleTheme loaded = lt_getSelectedTheme(theme);
        // The cache holds the theme but not this picture, so the background is loaded again for
        // each run.
        QImage picture = loaded.background.isEmpty() ? QImage() : QImage(loaded.background);
        SubtitlesEditor::drawImage(picture, loaded, first, second);
        if (scene)
            scene->setSubtitlesImage(picture, duration, 0, 0);
    }
    send_response(client, {{"on_cmd", "lt_run"}});
}

void RemoteCtrl::cmd_lt_hide(QWebSocket* client)
{
    // Hiding uses the same call as showing, with a null picture and zeros.
    if (scene)
        scene->setSubtitlesImage(QImage(), 0, 0, 0);
    send_response(client, {{"on_cmd", "lt_hide"}});
}

void RemoteCtrl::cmd_st_list(QWebSocket* client)
{
    stNames = ScrollingTextEditor::getThemesList();
    send_response(client, {{"on_cmd", "st_list"}, {"items", QJsonArray::fromStringList(stNames)}});
}

void RemoteCtrl::cmd_st_run(QWebSocket* client, QString theme, QString text, int repeat, int speed)
{
    qDebug() << "RUN ST" << theme << text << repeat << speed;
    if (acceptsThemeName(theme)) {
        const ScrollingTextTheme loaded = st_getSelectedTheme(theme);
        QImage textImage, backgroundImage;
        ScrollingTextEditor::drawImage(textImage, backgroundImage, loaded, text, 1.0);
        // Repeat and speed come from the phone, already bounded in processTextMessage; the margins
        // come from the theme.
        if (scene)
            scene->setScrollingText(textImage, backgroundImage, repeat, speed, loaded.marginLeft,
                                    loaded.marginRight, loaded.marginBottom);
    }
    send_response(client, {{"on_cmd", "st_run"}});
}

void RemoteCtrl::cmd_st_hide(QWebSocket* client)
{
    if (scene)
        scene->setScrollingText(QImage(), QImage(), 0, 0, 0, 0, 0);
    send_response(client, {{"on_cmd", "st_hide"}});
}

bool RemoteCtrl::acceptsThemeName(const QString& name)
{
    // Checked before the cache and the loader are reached, so a refused name touches neither.
    if (ThemeFolder::isSafeName(name))
        return true;
    qDebug() << "REMOTE THEME REFUSED:" << name;
    return false;
}

SubtitleTheme RemoteCtrl::lt_getSelectedTheme(QString name)
{
    // Entries stay as long as this object lives, so a theme is loaded once and later runs use that
    // same copy.
    auto it = ltCache.find(name);
    if (it != ltCache.end())
        return it.value();
    const SubtitleTheme theme = SubtitlesEditor::loadTheme(name);
    // A client sending ever new names must not grow the cache without end.
    if (ltCache.size() < kMaxCachedThemes)
        ltCache.insert(name, theme);
    // With a full cache the theme is still returned; it is just loaded again next time.
    return theme;
}

ScrollingTextTheme RemoteCtrl::st_getSelectedTheme(QString name)
{
    auto it = stCache.find(name);
    if (it != stCache.end())
        return it.value();
    const ScrollingTextTheme theme = ScrollingTextEditor::loadTheme(name);
    // This cache has its own count, so lower thirds do not use up its places.
    if (stCache.size() < kMaxCachedThemes)
        stCache.insert(name, theme);
    return theme;
}
