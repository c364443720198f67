#pragma once
#include <QObject>
#include <QString>

class QSystemTrayIcon;

// The program's one way to tell the operator something in passing: a tray
// notification (through the shell's seam). One per process, made on first use;
// its tray icon also stands in for a click on the application's icon.
class TrayNotificationsHelper : public QObject
{
    Q_OBJECT
public:
    // Makes the notifier on the first call; every call shows the tray icon.
    static TrayNotificationsHelper* instance();
    static bool exists();

    void showMessage(QString title, QString text);
    void init();
    QSystemTrayIcon* trayIcon() const { return icon; }

    static bool _inited; // stays false

private:
    TrayNotificationsHelper();
    ~TrayNotificationsHelper() override;
    static void destroy();

    QSystemTrayIcon* icon;
};
