#pragma once
#include "overlays/ScrollingTextTheme.h"
#include "overlays/SubtitleTheme.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace Ui {
class RemoteCtrl;
}
class CAudioPanel;
class DisplaySleepAssertion;
class MainScene;
class QWebSocket;
class RemoteCtrlGate;

// The remote-control window: one button that opens a port on the local
// network where a phone gets the control page and then drives scenes, audio
// mutes, lower thirds and scrolling text over a WebSocket. Only a phone that
// opened the shown address (with this run's pairing key) is served.
class RemoteCtrl : public QWidget
{
    Q_OBJECT
public:
    // Bounds of what a command may ask for.
    static constexpr int kMaxDuration = 3600; // seconds of a lower third
    static constexpr int kMaxRepeat = 100;
    static constexpr int kMaxSpeed = 10000;   // the compositor's speed value
    static constexpr int kMaxIndex = 9999;
    static constexpr int kMaxLineLength = 200;   // a lower-third line
    static constexpr int kMaxTickerLength = 1000; // a scrolling text
    static constexpr int kMaxThemeNameLength = 255;
    static constexpr int kMaxCachedThemes = 256;

    RemoteCtrl(MainScene* scene, CAudioPanel* audioPanel, QWidget* parent = nullptr);
    ~RemoteCtrl() override;

    bool startServer();
    void stopServer();
    bool isRunning() const;
    // The first IPv4 address of the host that is not 127.0.0.1, else that.
    static QString detectIPAddress();

    Ui::RemoteCtrl* form() const { return ui.get(); }
    RemoteCtrlGate* gate() const { return server; }
    // What the phone opens (address, port and key); empty while stopped.
    QString pageUrl() const;

    // A whole number argument as the protocol reads it (a string, a
    // fraction or a missing key count as 0), then held within [lo, hi].
    static int readInt(const QJsonObject& o, const QString& key, int lo, int hi);
    // A string argument (other types count as empty), cut at maxLength.
    static QString readString(const QJsonObject& o, const QString& key, int maxLength);

public slots:
    void on_cmdRun_clicked(bool checked);
    void onConnect();
    void onDisconnect();
    void processTextMessage(QString message);

private:
    void send_response(QWebSocket* client, QJsonObject reply);
    void cmd_getinfo(QWebSocket* client);
    void cmd_turn_scene(QWebSocket* client, int index, bool on);
    void cmd_turn_audio(QWebSocket* client, int index);
    void cmd_livestat(QWebSocket* client);
    void cmd_lt_list(QWebSocket* client);
    void cmd_lt_run(QWebSocket* client, QString theme, QString first, QString second, int duration);
    void cmd_lt_hide(QWebSocket* client);
    void cmd_st_list(QWebSocket* client);
    void cmd_st_run(QWebSocket* client, QString theme, QString text, int repeat, int speed);
    void cmd_st_hide(QWebSocket* client);
    SubtitleTheme lt_getSelectedTheme(QString name);
    ScrollingTextTheme st_getSelectedTheme(QString name);
    static bool acceptsThemeName(const QString& name);

    std::unique_ptr<Ui::RemoteCtrl> ui;
    MainScene* scene;
    CAudioPanel* audioPanel;
    std::unique_ptr<DisplaySleepAssertion> sleepAssertion;
    QStringList ltNames;
    QMap<QString, SubtitleTheme> ltCache;
    QStringList stNames;
    QMap<QString, ScrollingTextTheme> stCache;
    RemoteCtrlGate* server;
};
