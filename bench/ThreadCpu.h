#pragma once
#include <QByteArray>
#include <QHash>
#include <QVector>
#include <sys/types.h>

// CPU time of this process's threads over a run, by name (digits taken out,
// so numbered pools such as "llvmpipe-3" count as one). Sampled once a
// second, each thread's last reading is kept: threads that start or end
// during the run count for the time they lived in it.
class ThreadCpu
{
public:
    // Readings from now on count from the threads' present times.
    void begin();
    void sample();

    struct Row
    {
        QByteArray name;
        double seconds = 0;
        int threads = 0; // distinct threads seen under the name
    };
    // Heaviest first.
    QVector<Row> byName() const;
    // CPU seconds of one thread (the GUI thread: the process id).
    double threadSeconds(pid_t tid) const;

private:
    struct Seen
    {
        QByteArray name;
        double first = 0; // at begin(), or 0 for threads started later
        double last = 0;
    };
    QHash<pid_t, Seen> threads;
};
