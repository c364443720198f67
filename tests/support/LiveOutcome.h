#pragma once
#include "tests/support/EventWait.h"

#include <QElapsedTimer>
#include <QString>
#include <functional>

// Waiting for the outcome of a live start, as a caller on the GUI thread
// sees it: the status text stays empty until "OK" or an "ERROR: ..." text.
namespace LiveOutcome {

// Runs the event loop until `status` is not empty (returns it) or timeoutMs
// have passed (returns ""); *elapsedMs gets the time it took.
inline QString wait(const std::function<QString()>& status, int timeoutMs, qint64* elapsedMs = nullptr)
{
    QElapsedTimer t;
    t.start();
    QString text;
    EventWait::spinUntil(
        [&] {
            text = status();
            return !text.isEmpty();
        },
        timeoutMs);
    if (elapsedMs)
        *elapsedMs = t.elapsed();
    return text;
}

}
