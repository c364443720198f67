/*
 * Builds paths under the user's home folder and reads the program's name and version from its
 * bundle. The recording and settings folders are also created on request; if that fails the path
 * still comes back, with no error reported.
 */
#include "core/UserFolders.h"
#include "platform/BundleInfo.h"

#include <QDir>

QString getHomeDir() { return QDir::homePath(); }
QString getDocumentsDir() { return getHomeDir() + "/Documents"; }
QString getPicturesDir() { return getHomeDir() + "/Pictures"; }
QString getDownloadsDir() { return getHomeDir() + "/Downloads"; }
QString getMoviesDir() { return getHomeDir() + "/Movies"; }

QString getRecordingDir()
{
    const QString path = getMoviesDir() + "/" + getBundleName();
    if (!QDir(path).exists())
        QDir().mkpath(path);
    return path;
}

QString getSettingsDir()
{
    const QString name = ".com.tarnelo.facebook";
    // mkdir makes a single level, and just returns false when the folder exists.
    QDir(getHomeDir()).mkdir(name);
    return getHomeDir() + "/" + name;
}

QString getBundleName() { return BundleInfo::value("CFBundleExecutable"); }

QString getBundleTitle()
{
    return BundleInfo::value("CFBundleExecutable") + " " + BundleInfo::value("CFBundleShortVersionString");
}

QString getBundleVersion() { return BundleInfo::value("CFBundleVersion"); }
