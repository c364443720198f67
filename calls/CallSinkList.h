#pragma once
#include <QList>
#include <QMutex>

class ICallAudioSink;

// The call sinks that exist and have not shut down, in order of addition.
// Changed on the GUI thread, read by the call-audio worker: readers take a
// copy and call the sinks outside the lock.
class CallSinkList
{
public:
    // The list every call source joins when it is made.
    static CallSinkList& processList();

    void add(ICallAudioSink* sink);
    // Removes the first occurrence.
    void remove(ICallAudioSink* sink);
    QList<ICallAudioSink*> copy() const;

private:
    QList<ICallAudioSink*> sinks;
    mutable QMutex mutex;
};
