#include "platform/FFmpegLog.h"

#include <QDebug>
#include <QString>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// FFmpeg sends a line in pieces; keep the start until the newline arrives so
// that one log line stays one line.
thread_local QString pending;
thread_local int prefixFlag = 1;

void route(void* avcl, int level, const char* fmt, va_list vl)
{
    if (level > av_log_get_level())
        return;
    char line[1024];
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof(line), &prefixFlag);
    pending += QString::fromUtf8(line);
    if (!pending.endsWith('\n'))
        return;
    const QString text = QStringLiteral("FFMPEG: ") + pending.trimmed();
    pending.clear();
    if (level <= AV_LOG_ERROR)
        qCritical().noquote() << text;
    else if (level <= AV_LOG_WARNING)
        qWarning().noquote() << text;
    else if (level <= AV_LOG_INFO)
        qInfo().noquote() << text;
    else
        qDebug().noquote() << text;
}

}

void FFmpegLog::install()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(route); });
}
