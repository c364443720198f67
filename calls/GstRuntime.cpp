/*
 * Starts GStreamer once per process and passes its log messages to Qt's logging. The first
 * ensure() call does the work; concurrent callers wait for it, and later ones get the remembered
 * result, so a failed start is not tried again.
 */
#include "calls/GstRuntime.h"

#include <QDebug>
#include <QString>
#include <gst/gst.h>
#include <mutex>

namespace zvrtc {

namespace {

void route(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
           GstDebugMessage* message, gpointer)
{
    // Higher levels are more verbose, so a level above the category's threshold is left out.
    if (level > gst_debug_category_get_threshold(category))
        return;
    const QString text = QStringLiteral("GSTREAMER: %1: %2")
                             .arg(QString::fromUtf8(gst_debug_category_get_name(category)),
                                  QString::fromUtf8(gst_debug_message_get(message)));
    switch (level) {
    case GST_LEVEL_ERROR:
        qCritical().noquote() << text;
        break;
    case GST_LEVEL_WARNING:
        qWarning().noquote() << text;
        break;
    case GST_LEVEL_FIXME:
    case GST_LEVEL_INFO:
        qInfo().noquote() << text;
        break;
    default:
        qDebug().noquote() << text;
        break;
    }
}

}

bool GstRuntime::ensure()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        GError* error = nullptr;
        ok = gst_init_check(nullptr, nullptr, &error);
        if (!ok) {
            qCritical().noquote() << "CALL: GStreamer does not start:" << (error ? error->message : "unknown error");
            g_clear_error(&error);
            return;
        }
        // Without this removal, messages would also go through GStreamer's own output.
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(route, nullptr, nullptr);
        // When GST_DEBUG is set, gst_init_check() has already taken the thresholds from it.
        if (qEnvironmentVariableIsEmpty("GST_DEBUG"))
            gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    });
    return ok;
}

}
