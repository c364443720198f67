/*
 * Reads the threads' CPU times from /proc and keeps a first and a last reading per thread id,
 * whose difference is the cost of the run. begin() comes first, sample() then refreshes the
 * threads it finds, and byName() and threadSeconds() evaluate the result. A thread that starts and
 * ends between two samples is not seen.
 */
#include "bench/ThreadCpu.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <unistd.h>

namespace {
bool readTask(const QString& dir, QByteArray* name, double* seconds)
{
    QFile f(dir + "/stat");
    if (!f.open(QIODevice::ReadOnly))
        return false; // the thread ended meanwhile
    const QByteArray stat = f.readAll();
    const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
    if (open < 0 || close < 0)
        return false;
    name->clear();
    for (char c : stat.mid(open + 1, close - open - 1))
        if (c < '0' || c > '9')
            *name += c;
    // The name may hold spaces or parentheses, so fields are counted from the last closing one:
    // index 0 is the state, 11 and 12 are user and system time in clock ticks. At 100 ticks per
    // second, 250 and 50 make 3 s.
    const QList<QByteArray> f2 = stat.mid(close + 2).split(' ');
    if (f2.size() <= 13)
        return false;
    *seconds = double(f2[11].toULongLong() + f2[12].toULongLong()) / double(sysconf(_SC_CLK_TCK));
    return true;
}
}

void ThreadCpu::begin()
{
    threads.clear();
    sample();
    // Threads found by later samples keep 0 here and so count from their own start.
    for (Seen& s : threads)
        s.first = s.last;
}

void ThreadCpu::sample()
{
    const QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QByteArray name;
        double seconds = 0;
        if (!readTask(tasks.filePath(tid), &name, &seconds))
            continue;
        Seen& s = threads[pid_t(tid.toInt())];
        s.name = name; // a thread may name itself after it starts
        s.last = seconds;
    }
}

QVector<ThreadCpu::Row> ThreadCpu::byName() const
{
    QHash<QByteArray, Row> rows;
    for (const Seen& s : threads) {
        Row& r = rows[s.name];
        r.name = s.name;
        r.seconds += s.last - s.first;
        ++r.threads;
    }
    QVector<Row> out;
    for (const Row& r : rows)
        out.append(r);
    std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.seconds > b.seconds; });
    return out;
}

double ThreadCpu::threadSeconds(pid_t tid) const
{
    const auto it = threads.constFind(tid);
    return it == threads.constEnd() ? 0 : it->last - it->first;
}
