/*
 * Sends a log line to the debug output and, while the global manager exists, to its logger.
 */
#include "sources/CaptureLog.h"
#include "core/IManager.h"

#include <QDebug>

void CaptureLog::line(const QString& text)
{
    qDebug().noquote() << text;
    if (global_manager)
        global_manager->logger_str(text);
}
