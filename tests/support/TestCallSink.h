/*
 * Collects the sound blocks sent to a call room so that a test can look at them afterwards; one
 * mutex covers the list for the writer and the readers.
 */
#pragma once
#include "calls/ICallAudioSink.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <cstdint>

// A call room's destination that keeps every block it is sent.
class TestCallSink : public ICallAudioSink
{
public:
    explicit TestCallSink(int room) : room(room) {}

    int callRoomIndex() override { return room; }
    bool isCallShutdown() override { return shutdown; }
    void sendAudioBuffer(char* pcm, int bytes) override
    {
        QMutexLocker lock(&mutex);
        // The bytes are copied, so the sender may reuse its buffer.
        blocks.append(QByteArray(pcm, bytes));
    }

    QList<QByteArray> received()
    {
        QMutexLocker lock(&mutex);
        return blocks;
    }
    // Sample i of block n.
    int16_t sample(int block, int i)
    {
        QMutexLocker lock(&mutex);
        // Sample 3 is bytes 6 and 7; i must lie within the block.
        return reinterpret_cast<const int16_t*>(blocks.at(block).constData())[i];
    }

    int room;
    bool shutdown = false;

private:
    QMutex mutex;
    QList<QByteArray> blocks;
};
