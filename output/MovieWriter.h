#pragma once
#include "platform/FFmpegHandles.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVFormatContext;

struct OutputContextClose
{
    void operator()(AVFormatContext* c) const;
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextClose>;

// A QuickTime movie written on a thread of its own. Fragments of about a
// second each: a file cut short by a crash or a power loss plays up to its
// last whole fragment.
class MovieWriter
{
public:
    // Packets waiting for the writer; beyond this write() refuses.
    static constexpr int kQueueLimit = 1000;

    using Log = std::function<void(const QString& line)>;
    explicit MovieWriter(Log log);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Claims a new file at `path`, or beside it with "_2", "_3", ... before
    // the extension when that name is taken: a recording is never written
    // over. False with the reason in error().
    bool create(const QString& path);
    // A stream with the encoder's parameters; packets come in `timeBase`.
    // Returns its index, or -1.
    int addStream(const AVCodecParameters* par, AVRational timeBase);
    // Writes the header and starts the writer thread.
    bool start();
    // Queues a new reference to `packet`. False when the writer has failed or
    // its queue is full (the packet is dropped). Any thread.
    bool write(int stream, const AVPacket* packet);
    // Writes what is queued and the end of the movie, and closes the file.
    bool finish();
    // Removes a file that never started.
    void abandon();

    QString fileName() const { return path; }
    QString error() const;

private:
    void run();
    bool fail(const QString& reason);

    Log log;
    QString path;
    OutputContextPtr fmt;
    std::vector<AVRational> timeBases;
    bool started = false;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<AVPacketPtr> queue;
    bool ending = false;
    bool failed = false;
    QString why;
    std::thread thread;
};
