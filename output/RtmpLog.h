#pragma once
#include <QString>

// The publisher's two logs: short trace lines for the debug output, and lines
// that also reach the engine's log list (the Logs window). Neither ever
// carries the stream key: callers put rtmp_mask_key() in its place.
void rtmp_debug(const QString& line);
void rtmp_log(const QString& line);

// What stands in a log line where the stream key would be.
QString rtmp_mask_key(const QString& key);
// text with every occurrence of the key, and of the key's letters alone (the
// form the reply scan keeps), replaced by the mask.
QString rtmp_mask_secret(QString text, const QString& key);
