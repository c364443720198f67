#pragma once
#include "core/SettingsManager.h"
#include "core/UserFolders.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

// The settings file of the editor tests: "mixer.ini" in the private HOME's
// settings folder, emptied for each test.
class EditorTestSettings
{
public:
    EditorTestSettings()
    {
        path = getSettingsDir() + "/mixer.ini";
        QFile::remove(path);
        SettingsManager::setGlobalSettingsFilePath(path);
    }
    ~EditorTestSettings() { QFile::remove(path); }

    void store(const QString& group, const QByteArray& value)
    {
        SettingsManager().setValue("Settings", value, group);
    }
    QJsonObject stored(const QString& group) const
    {
        return QJsonDocument::fromJson(SettingsManager().getValue("Settings", group).toByteArray()).object();
    }

    QString path;
};
