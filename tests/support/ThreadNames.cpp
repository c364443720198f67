/*
 * Reads thread names from Linux's /proc, where each thread of the process has a folder named by
 * its id, and compares such snapshots.
 */
#include "tests/support/ThreadNames.h"

#include <QDir>
#include <QFile>

namespace ThreadNames {

std::map<int, QString> all()
{
    std::map<int, QString> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        // A thread may end between the listing and the read.
        if (comm.open(QIODevice::ReadOnly))
            out[tid.toInt()] = QString::fromUtf8(comm.readAll()).trimmed();
    }
    return out;
}

QStringList names(const std::map<int, QString>& threads)
{
    QStringList out;
    // The map is sorted by thread id, so the names come in that order and equal names stay
    // separate.
    for (const auto& t : threads)
        out << t.second;
    return out;
}

std::map<int, QString> added(const std::map<int, QString>& before, const std::map<int, QString>& now)
{
    std::map<int, QString> out;
    // Compared by id alone: a thread renamed between snapshots does not count as added.
    for (const auto& t : now)
        if (!before.count(t.first))
            out.insert(t);
    return out;
}

}
