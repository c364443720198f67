#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A headless Chromium that opens one page as a call guest: fake camera and
// microphone permission, autoplay allowed, loopback ICE candidates allowed,
// no sandbox (tests run as root) and nothing that reaches the network by
// itself. It runs in its own process group, ended with it.
class ChromiumGuest
{
public:
    ChromiumGuest();
    ~ChromiumGuest();
    ChromiumGuest(const ChromiumGuest&) = delete;
    ChromiumGuest& operator=(const ChromiumGuest&) = delete;

    // The browser found on PATH, or empty.
    static QString browser();
    bool start(const QString& url, QString* why);
    void stop();
    bool running() const;
    // What the browser wrote (console lines of the page among them).
    QByteArray output() const;

private:
    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<QProcess> process;
    QByteArray log;
};
