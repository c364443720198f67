/*
 * Sends lines to Qt's debug output and, for rtmp_log, to the global manager when there is one; the
 * mask functions take the stream key out of text.
 */
#include "output/RtmpLog.h"
#include "core/IManager.h"

#include <QDebug>

void rtmp_debug(const QString& line)
{
    qDebug().noquote() << line;
}

void rtmp_log(const QString& line)
{
    qDebug().noquote() << line;
    if (global_manager)
        global_manager->logger_str(line);
}

QString rtmp_mask_key(const QString& key)
{
    // Fixed form: not even the length of the key is given away.
    Q_UNUSED(key);
    return QStringLiteral("********");
}

QString rtmp_mask_secret(QString text, const QString& key)
{
    if (key.isEmpty())
        return text;
    const QString mask = rtmp_mask_key(key);
    // The whole key goes first; replacing its letters first could break it up and leave the rest
    // readable.
    text.replace(key, mask);
    QString letters;
    for (const QChar c : key) {
        const ushort u = c.unicode();
        if (u >= 65 && u <= 122)
            letters.append(c);
    }
    if (!letters.isEmpty() && letters != key)
        text.replace(letters, mask);
    return text;
}
