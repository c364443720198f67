/*
 * Swaps in a Qt message handler that appends messages to a list held in file-level state, since a
 * handler is a plain function without an object. A mutex guards the list, and captured messages
 * are not passed on to the previous handler.
 */
#include "tests/support/LogCapture.h"

#include <mutex>

namespace {
std::mutex captureLock;
QStringList* captured = nullptr;

void capture(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    std::lock_guard<std::mutex> l(captureLock);
    if (captured)
        captured->append(msg);
}
}

LogCapture::LogCapture() : previous(qInstallMessageHandler(capture))
{
    std::lock_guard<std::mutex> l(captureLock);
    delete captured;
    captured = new QStringList;
}

LogCapture::~LogCapture()
{
    // The old handler goes back before the list is deleted; a call already inside capture() then
    // finds null and drops its line.
    qInstallMessageHandler(previous);
    std::lock_guard<std::mutex> l(captureLock);
    delete captured;
    captured = nullptr;
}

QStringList LogCapture::lines() const
{
    // A list of its own: a shared copy would let the next captured line
    // reallocate it under a reader on another thread.
    std::lock_guard<std::mutex> l(captureLock);
    QStringList copy;
    if (captured) {
        copy.reserve(captured->size());
        for (const QString& line : *captured)
            copy << line;
    }
    return copy;
}

QStringList LogCapture::linesStartingWith(const QString& prefix) const
{
    QStringList out;
    for (const QString& line : lines())
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}
