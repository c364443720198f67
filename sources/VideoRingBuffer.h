#pragma once
#include <QMutex>
#include <memory>
#include <vector>

// A ring of `count` preallocated frames between one writer and one reader.
// The writer copies outside the lock; a slot handed to the reader is held
// until its next read (or release_read) and is never written meanwhile, and
// the reader never gets a slot that is being written.
class VideoRingBuffer
{
public:
    VideoRingBuffer(int w, int h, int count);
    ~VideoRingBuffer();

    void write_frame(const unsigned char* src);
    // The oldest unread frame at the read position; false when none.
    bool read_frame(unsigned char** out, int* bytes);
    void release_read();
    int getAvailable();

    const int w;
    const int h;
    const int count;
    const int frameBytes;

private:
    std::vector<std::unique_ptr<unsigned char[]>> frames;
    QMutex lock;
    int available = 0;
    int readPosition = 0;
    int writePosition = 0;
    int held = -1;
    int writing = -1;
};
