/*
 * Replaces the shell's user-facing calls with recorders that return preset answers, so no test
 * blocks on a window. Each override appends what it was asked to a public list, then returns a
 * public answer field or the result of a callback. A test sets the answers and callbacks before
 * the code under test runs and reads the lists afterwards.
 */
#pragma once
#include "app/ShellSeam.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <QSystemTrayIcon>
#include <functional>

// The shell's seam for tests: answers every box and dialog at once and keeps
// what was asked. Installed for its lifetime.
class TestShellSeam : public ShellSeam
{
public:
    struct Message
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    struct Tray
    {
        // Only whether an icon was passed, so the record does not depend on the icon's lifetime.
        bool hadIcon;
        QString title;
        QString text;
    };

    TestShellSeam() { ShellSeam::install(this); }
    // Installs null rather than an earlier seam, so the lifetimes of two of these should not
    // overlap.
    ~TestShellSeam() override { ShellSeam::install(nullptr); }

    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons) override
    {
        messages.append({icon, title, text});
        // The offered buttons are not consulted: a test must choose an answer that the box really
        // has.
        return messageAnswer;
    }
    int runDialog(QDialog* dialog) override
    {
        // The class name comes from the meta object, so it is that of the actual dialog; a null
        // dialog is recorded as an empty string.
        dialogs.append(dialog ? dialog->metaObject()->className() : QString());
        if (onDialog)
            onDialog(dialog);
        // Read after the callback, so onDialog can still choose the answer for this very dialog.
        return dialogAnswer;
    }
    QString openFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        fileDialogs.append(caption);
        return fileAnswer;
    }
    QString saveFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        fileDialogs.append(caption);
        return fileAnswer;
    }
    QStringList openFileNames(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        fileDialogs.append(caption);
        return filesAnswer;
    }
    QString existingDirectory(QWidget*, const QString& caption, const QString&) override
    {
        fileDialogs.append(caption);
        return fileAnswer;
    }
    bool openUrl(const QUrl& url) override
    {
        urls.append(url);
        return true;
    }
    bool startProgram(const QString& program, const QStringList& arguments) override
    {
        // Program "a" with arguments "b" and "c" becomes one entry of three strings, recorded even
        // when the callback then reports failure.
        started.append(QStringList{program} + arguments);
        return onStartProgram ? onStartProgram(program, arguments) : true;
    }
    void trayMessage(QSystemTrayIcon* icon, const QString& title, const QString& text) override
    {
        trays.append({icon != nullptr, title, text});
    }

    QList<Message> messages;
    QStringList dialogs;
    QStringList fileDialogs;
    QList<QUrl> urls;
    QList<Tray> trays;
    // Programs started, each as the program followed by its arguments.
    QList<QStringList> started;

    QMessageBox::StandardButton messageAnswer = QMessageBox::Ok;
    int dialogAnswer = QDialog::Rejected;
    // Shared by the open, save and directory dialogs. Empty by default, as Qt's own dialogs return
    // on cancel.
    QString fileAnswer;
    QStringList filesAnswer;
    // Looks at a dialog while it "runs".
    std::function<void(QDialog*)> onDialog;
    // Stands in for a started program (a browser); none: nothing runs.
    std::function<bool(const QString&, const QStringList&)> onStartProgram;
};
