/*
 * Keeps one process-wide, mutex-guarded list of sink pointers without owning the sinks.
 */
#include "calls/CallSinkList.h"

#include <QMutexLocker>

CallSinkList& CallSinkList::processList()
{
    static CallSinkList list;
    return list;
}

void CallSinkList::add(ICallAudioSink* sink)
{
    QMutexLocker lock(&mutex);
    sinks.append(sink);
}

void CallSinkList::remove(ICallAudioSink* sink)
{
    QMutexLocker lock(&mutex);
    sinks.removeOne(sink);
}

QList<ICallAudioSink*> CallSinkList::copy() const
{
    QMutexLocker lock(&mutex);
    // QList shares its data until changed, so the lock is held briefly.
    return sinks;
}
