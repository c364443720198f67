/*
 * Loads a folder of pictures into a map during construction, so later lookups need no file access
 * or scaling.
 */
#include "core/TransitionsManager.h"
#include "core/FilterBase.h"

#include <QCoreApplication>
#include <QDir>

TransitionsManager* TransitionsManager::instance()
{
    // The work size is read once here; a later change does not rescale the masks.
    static TransitionsManager* table = new TransitionsManager(folder(), FilterBase::engineWorkSize());
    return table;
}

QString TransitionsManager::folder()
{
    return QCoreApplication::applicationDirPath() + "/../Resources/Transitions/";
}

TransitionsManager::TransitionsManager(const QString& dir, QSize workSize, QObject* parent)
    : QObject(parent)
{
    const QStringList names = QDir(dir).entryList(QDir::Files, QDir::Unsorted);
    for (const QString& name : names) {
        QImage picture(QDir(dir).filePath(name));
        // A file that is not a readable picture keeps its name in the table, with a null mask.
        if (!picture.isNull())
            picture = picture.mirrored(false, true).scaled(workSize, Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation);
        masks.insert(name, picture);
    }
}
