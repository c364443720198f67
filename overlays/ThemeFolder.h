#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Where the overlay themes of one kind live: a folder of the bundle's
// resources ("<exe>/../Resources/<bundleFolder>") and one of the settings
// folder ("<settings>/<userFolder>"). A theme is a sub-folder named after it.
class ThemeFolder
{
public:
    ThemeFolder(QString bundleFolder, QString userFolder, QString kind);

    QString bundlePath() const; // with a trailing slash
    QString userPath() const;   // with a trailing slash

    // The bundle's themes sorted by name (case ignored), then the user's.
    // A name in both places is listed twice.
    QStringList list() const;

    // A name that may become a path: not empty, no "/" or "\", no "..",
    // not ".". Names come from files and from the remote control.
    static bool isSafeName(const QString& name);

    // The theme's folder: the bundle's when it exists, else the user's.
    // Empty, with a log line, for a name refused by isSafeName or found in
    // neither place.
    QString find(const QString& name) const;

    // The top-level object of "settings.json" in `folder`; an empty object
    // (and the critical line "Can't open settings for theme ...") when the
    // file cannot be opened, an empty object silently when it is no JSON
    // object.
    static QJsonObject readSettings(const QString& folder, const QString& name);

private:
    static QStringList subFolders(const QString& path);

    QString bundleFolder, userFolder, kind;
};
