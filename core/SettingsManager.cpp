/*
 * Reads and writes INI settings through a QSettings object that each manager opens for itself. The
 * typed getters and setters build the INI key with setPrefix, so a value is found again only under
 * the same group and key. The path in globalPath is shared by the managers made without a path of
 * their own. The free functions at the end make a short-lived manager for one read and supply the
 * defaults.
 */
#include "core/SettingsManager.h"

QString SettingsManager::globalPath;

SettingsManager::SettingsManager(QString group, QString filePath, QObject* parent)
    : QObject(parent), defaultGroup(group)
{
    // The shared path is read only here: set it before making a manager without a path, as a later
    // change does not move existing ones.
    const QString path = filePath.isEmpty() ? globalPath : filePath;
    settings = new QSettings(path, QSettings::IniFormat, parent);
}

SettingsManager::~SettingsManager()
{
    delete settings;
}

QString SettingsManager::setPrefix(QString key, QString group) const
{
    // With default group "Settings", key "SQMode" and no group become "Settings/SQMode".
    if (group.isEmpty())
        group = defaultGroup;
    return group + "/" + key;
}

void SettingsManager::setValue(QString key, QVariant value, QString group)
{
    settings->setValue(setPrefix(key, group), value);
}

QVariant SettingsManager::getValue(QString key, QString group, QVariant defaultValue) const
{
    return settings->value(setPrefix(key, group), defaultValue);
}

int SettingsManager::getIntValue(QString key, QString group) const
{
    const QVariant v = getValue(key, group, QVariant());
    // A missing key gives -1, while a stored value that is not a number gives 0 from toInt.
    if (!v.isValid())
        return -1;
    return v.toInt();
}

bool SettingsManager::getBoolValue(QString key, QString group) const
{
    return getValue(key, group, QVariant()).toBool();
}

QString SettingsManager::getStringValue(QString key, QString group, QString defaultValue) const
{
    return getValue(key, group, defaultValue).toString();
}

void SettingsManager::setList(QString key, QStringList list, QString group)
{
    settings->setValue(setPrefix(key, group), list);
}

QStringList SettingsManager::getList(QString key, QString group) const
{
    return settings->value(setPrefix(key, group)).toStringList();
}

void SettingsManager::setMap(const QString& key, const QMap<QString, QVariant>& map, QString group)
{
    settings->setValue(setPrefix(key, group), map);
}

QMap<QString, QVariant> SettingsManager::getMap(const QString& key, QString group) const
{
    return settings->value(setPrefix(key, group)).toMap();
}

void SettingsManager::setGlobalSettingsFilePath(QString path)
{
    globalPath = path;
}

QString SettingsManager::globalSettingsFilePath()
{
    return globalPath;
}

static bool readFlag(const char* key, bool defaultValue)
{
    SettingsManager s("Settings");
    // The invalid default tells a missing key from a stored false; getBoolValue would turn both
    // into false, and AutoSaveRestore could not default to true.
    const QVariant v = s.getValue(key, QString(), QVariant());
    return v.isValid() ? v.toBool() : defaultValue;
}

bool getAutoSaveRestore() { return readFlag("AutoSaveRestore", true); }
bool getIgnoreOptimizationFlag() { return readFlag("IGNORE_OPTIMIZATION", false); }
bool getSQMode() { return readFlag("SQMode", false); }
bool getProfMode() { return readFlag("ProfMode", false); }

QString getLiveAudioBitrate()
{
    SettingsManager s("ProSettings");
    return s.getStringValue("AudioBitrate", QString(), "128");
}
