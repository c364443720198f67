#pragma once
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

class QDialog;
class QSystemTrayIcon;
class QWidget;

// Everything of the shell that blocks on the operator or leaves the program:
// message boxes, modal dialogs, file dialogs, opening an address, tray
// messages. The program runs on the desktop one; tests install their own,
// which answers at once, so no test ever waits on a dialog.
class ShellSeam
{
public:
    virtual ~ShellSeam() = default;

    // The installed seam, or the desktop one.
    static ShellSeam& current();
    // Not owned; null goes back to the desktop seam.
    static void install(ShellSeam* seam);

    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok) = 0;
    // Runs a dialog modally; returns its result code.
    virtual int runDialog(QDialog* dialog) = 0;
    // Empty when the operator cancels.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
    // Several files at once; empty when the operator cancels.
    virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter) = 0;
    // A folder (symbolic links not followed); empty when the operator cancels.
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
    // Starts a program detached with an argument list (never through a shell).
    virtual bool startProgram(const QString& program, const QStringList& arguments);
    // `icon` is the program's tray icon, null when there is none.
    virtual void trayMessage(QSystemTrayIcon* icon, const QString& title, const QString& text) = 0;
};
