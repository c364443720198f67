#pragma once
#include <QString>

// The encoders' two logs: trace lines for the debug output, and lines that
// also reach the engine's log list (the Logs window).
void enc_debug(const QString& line);
void enc_log(const QString& line);
// FFmpeg's text for an error code, for those lines.
QString enc_av_error(int err);
