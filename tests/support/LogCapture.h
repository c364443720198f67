#pragma once
#include <QStringList>
#include <QtGlobal>

// Collects the program's debug lines (from any thread) while it lives, so a
// test can check a log line or keep a noisy run quiet. One at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Lines that start with `prefix`.
    QStringList linesStartingWith(const QString& prefix) const;

private:
    QtMessageHandler previous;
};
