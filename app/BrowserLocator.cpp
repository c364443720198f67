/*
 * Resolves one program path, with the operator's setting tried before a fixed list of names.
 */
#include "app/BrowserLocator.h"
#include "core/SettingsManager.h"

#include <QFileInfo>
#include <QStandardPaths>

QString BrowserLocator::find()
{
    const QString chosen = SettingsManager("ServicePages").getStringValue("Browser").trimmed();
    // A set name that cannot be found gives an empty result; the list below is not tried then.
    if (!chosen.isEmpty()) {
        // A slash marks a path, which is checked directly; a bare name is searched on PATH.
        if (chosen.contains('/')) {
            const QFileInfo info(chosen);
            return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
        }
        return QStandardPaths::findExecutable(chosen);
    }
    for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return QString();
}
