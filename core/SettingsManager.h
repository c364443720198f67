#pragma once
#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The one way to read and write "mixer.ini": joins a group and a key into one
// INI key. Cheap to make; most callers keep one on the stack for one access.
class SettingsManager : public QObject
{
    Q_OBJECT
public:
    explicit SettingsManager(QString group = QString(), QString filePath = QString(),
                             QObject* parent = nullptr);
    ~SettingsManager() override;

    QString setPrefix(QString key, QString group) const;

    void setValue(QString key, QVariant value, QString group = QString());
    QVariant getValue(QString key, QString group = QString(), QVariant defaultValue = QVariant()) const;
    int getIntValue(QString key, QString group = QString()) const;
    bool getBoolValue(QString key, QString group = QString()) const;
    QString getStringValue(QString key, QString group = QString(), QString defaultValue = QString()) const;

    void setList(QString key, QStringList list, QString group = QString());
    QStringList getList(QString key, QString group = QString()) const;
    void setMap(const QString& key, const QMap<QString, QVariant>& map, QString group = QString());
    QMap<QString, QVariant> getMap(const QString& key, QString group = QString()) const;

    static void setGlobalSettingsFilePath(QString path);
    static QString globalSettingsFilePath();

private:
    QString defaultGroup;
    QSettings* settings = nullptr;
    static QString globalPath;
};

// Readers of the settings that several subsystems consult.
bool getAutoSaveRestore();
bool getIgnoreOptimizationFlag();
bool getSQMode();
bool getProfMode();
QString getLiveAudioBitrate();
