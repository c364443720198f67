/*
 * Turns a theme name into a folder on disk and reads the JSON settings found there. find() checks
 * the name before it builds a path from it, then tries the bundle and after it the user's folder,
 * so a bundled theme hides a user theme of the same name. Nothing is cached: paths and listings
 * are made anew on each call.
 */
#include "overlays/ThemeFolder.h"
#include "core/UserFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtDebug>

ThemeFolder::ThemeFolder(QString bundleFolder, QString userFolder, QString kind)
    : bundleFolder(std::move(bundleFolder)), userFolder(std::move(userFolder)), kind(std::move(kind))
{
}

QString ThemeFolder::bundlePath() const
{
    return QCoreApplication::applicationDirPath() + "/../Resources/" + bundleFolder + "/";
}

QString ThemeFolder::userPath() const
{
    return getSettingsDir() + "/" + userFolder + "/";
}

QStringList ThemeFolder::subFolders(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        return {};
    return dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

QStringList ThemeFolder::list() const
{
    return subFolders(bundlePath()) + subFolders(userPath());
}

bool ThemeFolder::isSafeName(const QString& name)
{
    // Refusing ".." anywhere in the name also refuses one like "a..b", not just the parent folder.
    return !name.isEmpty() && name != "." && !name.contains("..") && !name.contains('/')
           && !name.contains('\\') && !name.contains(QChar(0));
}

QString ThemeFolder::find(const QString& name) const
{
    if (!isSafeName(name)) {
        qWarning().noquote() << QString("Refused %1 theme name \"%2\"").arg(kind, name);
        return QString();
    }
    const QString bundle = bundlePath() + name;
    if (QDir(bundle).exists())
        return bundle;
    const QString user = userPath() + name;
    if (QDir(user).exists())
        return user;
    qWarning().noquote() << QString("Unknown %1 theme \"%2\"").arg(kind, name);
    return QString();
}

QJsonObject ThemeFolder::readSettings(const QString& folder, const QString& name)
{
    QFile file(folder + "/settings.json");
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << QString("Can't open settings for theme \"%1\"").arg(name);
        return QJsonObject();
    }
    // Malformed text makes fromJson give a null document, whose object() is empty, so a parse
    // error needs no branch.
    return QJsonDocument::fromJson(file.readAll()).object();
}
