/*
 * Carries out the shell's requests with Qt's own dialogs, URL opener and tray icon. The dialog
 * calls block in a modal loop until the operator answers, then hand the answer back. Tray messages
 * that cannot be shown are kept in one list shared by the whole program.
 */
#include "app/DesktopSeam.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QSystemTrayIcon>

static QList<QPair<QString, QString>> traySink;

QMessageBox::StandardButton DesktopSeam::message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    return QMessageBox::StandardButton(box.exec());
}

int DesktopSeam::runDialog(QDialog* dialog)
{
    // A null dialog counts as rejected, so callers take the same path as for a cancel.
    return dialog ? dialog->exec() : QDialog::Rejected;
}

QString DesktopSeam::openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter)
{
    // Cancelling gives an empty string.
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString DesktopSeam::saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QStringList DesktopSeam::openFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString DesktopSeam::existingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

bool DesktopSeam::openUrl(const QUrl& url)
{
    // A relative address has an empty scheme and is refused like an unknown one.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "https" && scheme != "http" && scheme != "file")) {
        qDebug() << "URL NOT OPENED: scheme" << scheme;
        return false;
    }
    return QDesktopServices::openUrl(url);
}

void DesktopSeam::trayMessage(QSystemTrayIcon* icon, const QString& title, const QString& text)
{
    if (icon && QSystemTrayIcon::isSystemTrayAvailable()) {
        // The last argument is a display time in milliseconds, so ten seconds.
        icon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
        return;
    }
    qDebug().noquote() << "TRAY MESSAGE:" << title << "/" << text;
    traySink.append(qMakePair(title, text));
    // The 51st message pushes out the first, so the list keeps the newest 50.
    while (traySink.size() > 50)
        traySink.removeFirst();
}

QList<QPair<QString, QString>> DesktopSeam::unshownTrayMessages()
{
    // Returned by value, so the caller's list does not change when further messages arrive.
    return traySink;
}
