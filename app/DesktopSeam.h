#pragma once
#include "app/ShellSeam.h"

#include <QList>
#include <QPair>

// The seam on the operator's desktop: real message boxes and file dialogs,
// the desktop's URL opener, and tray notifications when the desktop has a
// tray. Without one (a bare X server) a tray message goes to a log line and
// a short list that can be read back.
class DesktopSeam : public ShellSeam
{
public:
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons) override;
    int runDialog(QDialog* dialog) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                         const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                         const QString& filter) override;
    QStringList openFileNames(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter) override;
    QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
    // Only web and local-file addresses are handed to the desktop.
    bool openUrl(const QUrl& url) override;
    void trayMessage(QSystemTrayIcon* icon, const QString& title, const QString& text) override;

    // Tray messages that had no tray to go to, oldest first (the last 50).
    static QList<QPair<QString, QString>> unshownTrayMessages();
};
