#pragma once
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

// This process's threads as /proc shows them (what `top -H` lists): thread
// id -> name. A thread that ends while it is read is left out.
namespace ProcessThreads {

inline QMap<QString, QString> names()
{
    QMap<QString, QString> out;
    const QDir tasks("/proc/self/task");
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + "/comm"));
        if (comm.open(QIODevice::ReadOnly))
            out.insert(id, QString::fromUtf8(comm.readAll()).trimmed());
    }
    return out;
}

// How many threads carry `name`.
inline int countNamed(const QString& name)
{
    const QStringList all = names().values();
    return int(all.count(name));
}

} // namespace ProcessThreads
