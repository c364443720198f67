#include "output/EncoderLog.h"
#include "core/IManager.h"

#include <QDebug>

void enc_debug(const QString& line)
{
    qDebug().noquote() << line;
}

void enc_log(const QString& line)
{
    enc_debug(line);
    if (global_manager)
        global_manager->logger_str(line);
}
