/*
 * Sends encoder messages to Qt's debug output, and enc_log also passes them to global_manager when
 * one is set, so logging works without it.
 */
#include "output/EncoderLog.h"
#include "core/IManager.h"

#include <QDebug>

extern "C" {
#include <libavutil/error.h>
}

void enc_debug(const QString& line)
{
    qDebug().noquote() << line;
}

QString enc_av_error(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, text, sizeof(text));
    return QString::fromUtf8(text);
}

void enc_log(const QString& line)
{
    enc_debug(line);
    if (global_manager)
        global_manager->logger_str(line);
}
