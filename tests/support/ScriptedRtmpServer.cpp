/*
 * Plays the server side of an RTMP publish for one client on a loopback socket, leaving the normal
 * course at the point that the chosen Play value names. start() opens the listener and launches a
 * thread on run(), which accepts the client and passes its socket to script(). That method answers
 * in protocol order: handshake, connect, stream creation, publish. Waiting for input is cut into
 * 50 ms polls so that the flag set by stop() is noticed. The test thread reads results while the
 * script runs, so flags and counters are atomic and the byte arrays and failure text are guarded
 * by a mutex.
 */
#include "tests/support/ScriptedRtmpServer.h"

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QtEndian>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// ---- AMF0 and chunks as a server writes them (independent of the program's writers)

QByteArray amfString(const QByteArray& s)
{
    // The type marker is followed by a 16-bit big-endian length, so a string may have at most
    // 65,535 bytes. "_result" becomes 02 00 07 and its seven letters.
    QByteArray out(1, 0x02);
    out.append(char(s.size() >> 8)).append(char(s.size()));
    return out + s;
}

QByteArray amfNumber(double v)
{
    // The marker is followed by the IEEE 754 double in big-endian order: 1.0 becomes 00 3F F0 and
    // six zero bytes. The value goes through an integer because the byte swap works on its bit
    // pattern.
    QByteArray out(9, 0);
    out[0] = 0x00;
    quint64 bits;
    memcpy(&bits, &v, 8);
    qToBigEndian(bits, out.data() + 1);
    return out;
}

QByteArray amfNull()
{
    return QByteArray(1, 0x05);
}

QByteArray amfObject(const std::vector<std::pair<QByteArray, QByteArray>>& properties)
{
    // Property names carry a length but no type marker, while the values must come already
    // encoded. An empty name (00 00) and the end marker 09 close the object.
    QByteArray out(1, 0x03);
    for (const auto& p : properties) {
        out.append(char(p.first.size() >> 8)).append(char(p.first.size()));
        out += p.first + p.second;
    }
    return out + QByteArray::fromHex("000009");
}

QByteArray info(const QByteArray& level, const QByteArray& code, const QByteArray& description)
{
    return amfObject({{"level", amfString(level)}, {"code", amfString(code)}, {"description", amfString(description)}});
}

// One message with a type-0 header, cut into chunks of chunkSize.
QByteArray chunked(quint8 csid, quint8 type, quint32 messageStream, const QByteArray& body, qint64 chunkSize)
{
    // The header has 12 bytes: format and chunk stream id, time stamp (3), body length (3), type
    // (1) and message stream id (4). That last field is little-endian, unlike the others. The
    // one-byte first field holds chunk stream ids 2 to 63 only.
    QByteArray out;
    out.append(char(csid & 0x3f));
    out.append(3, 0); // time stamp 0
    out.append(char(body.size() >> 16)).append(char(body.size() >> 8)).append(char(body.size()));
    out.append(char(type));
    char sid[4];
    qToLittleEndian(messageStream, sid);
    out.append(sid, 4);
    // Each later chunk starts with a one-byte type-3 header. A 300-byte body at chunk size 128
    // goes out as 128, 128 and 44 bytes with two such headers, 314 bytes in all. chunkSize must be
    // above 0, or the loop would not advance.
    for (qint64 off = 0; off < body.size(); off += chunkSize) {
        if (off > 0)
            out.append(char(0xC0 | (csid & 0x3f)));
        out.append(body.mid(int(off), int(qMin<qint64>(chunkSize, body.size() - off))));
    }
    return out;
}

QByteArray setChunkSize(quint32 size)
{
    char v[4];
    qToBigEndian(size, v);
    // Protocol control messages travel on chunk stream 2 and message stream 0. The four-byte body
    // fits one chunk at the default size, so the message reads the same whatever size it
    // announces.
    return chunked(2, 1, 0, QByteArray(v, 4), 128);
}

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    // n must be a multiple of 4: the fill writes whole 32-bit words and would leave a remainder
    // uninitialised. 1536 bytes are 384 words.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(out.data()), n / 4);
    return out;
}

}

ScriptedRtmpServer::ScriptedRtmpServer(Play play_, const QString& key_, quint32 streamId_)
    : play(play_), key(key_.toUtf8()), streamId(streamId_)
{
}

ScriptedRtmpServer::~ScriptedRtmpServer()
{
    // Destroying a std::thread that is still joinable would terminate the process, so the join in
    // stop() has to come first.
    stop();
}

QString ScriptedRtmpServer::name(Play p)
{
    // Without a default label, compilers can warn when a new Play value has no text here.
    switch (p) {
    case Play::Publish: return "publishes";
    case Play::Silent: return "never answers after accept";
    case Play::CloseAfterS0: return "closes after S0";
    case Play::CloseAfterS1: return "closes after S1";
    case Play::RandomHandshake: return "random bytes for a handshake";
    case Play::ConnectRejected: return "_error Connect.Rejected";
    case Play::PublishBadName: return "Publish.BadName";
    case Play::ErrorMentioningStart: return "level error, description with Publish.Start";
    case Play::RandomAfterHandshake: return "random bytes after the handshake";
    case Play::Flood: return "floods random bytes";
    case Play::FloodValidMessages: return "floods 1 MiB messages";
    case Play::HugeMessageLength: return "16 MB message length";
    case Play::ChunkSizeZero: return "chunk size 0";
    case Play::ChunkSizeMax: return "chunk size 2^31-1";
    case Play::UnknownTransactionIds: return "unknown transaction ids";
    }
    return QString();
}

bool ScriptedRtmpServer::start()
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listenFd, 4) != 0 || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        setFailure(QString("listen: %1").arg(strerror(errno)));
        return false;
    }
    listenPort = ntohs(addr.sin_port);
    // The thread starts last, so the descriptor and port are in place before run() uses them.
    thread = std::thread([this] { run(); });
    return true;
}

void ScriptedRtmpServer::stop()
{
    // The flag must be set before the join, or a waiting script would not end. The listener is
    // closed after it, so run() cannot poll a descriptor that is already closed. A second call
    // finds nothing left to do.
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (listenFd >= 0)
        ::close(listenFd);
    listenFd = -1;
}

QByteArray ScriptedRtmpServer::afterPublish() const
{
    QMutexLocker l(&lock);
    return received;
}

QByteArray ScriptedRtmpServer::publishCommand() const
{
    QMutexLocker l(&lock);
    return publish;
}

QString ScriptedRtmpServer::failure() const
{
    QMutexLocker l(&lock);
    return why;
}

void ScriptedRtmpServer::setFailure(const QString& text)
{
    QMutexLocker l(&lock);
    // The first reason stays, so follow-up errors do not hide the cause.
    if (why.isEmpty())
        why = text;
}

void ScriptedRtmpServer::run()
{
    pollfd p{listenFd, POLLIN, 0};
    while (!stopping) {
        if (::poll(&p, 1, 50) > 0)
            break;
    }
    // Being stopped before a client came is not recorded as a failure.
    if (stopping)
        return;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        setFailure("accept");
        return;
    }
    script(fd);
    ::close(fd);
}

bool ScriptedRtmpServer::readExactly(int fd, char* buf, int n, int timeoutMs)
{
    int got = 0;
    int waited = 0;
    // Only polls that bring nothing count towards the limit: 20,000 ms allows 400 of them over the
    // whole call, and arriving data does not reset the count. A timeout returns false without
    // marking the client as closed.
    while (got < n && !stopping && waited < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            waited += 50;
            continue;
        }
        const ssize_t r = ::recv(fd, buf + got, size_t(n - got), 0);
        if (r <= 0) {
            closedByClient = true;
            return false;
        }
        got += int(r);
    }
    return got == n;
}

bool ScriptedRtmpServer::writeAll(int fd, const QByteArray& bytes)
{
    qint64 off = 0;
    while (off < bytes.size() && !stopping) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test process.
        const ssize_t r = ::send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
        if (r <= 0) {
            closedByClient = true;
            return false;
        }
        off += r;
        // Counted per send, so bytesWritten() includes messages that were cut off midway.
        written += r;
    }
    return off == bytes.size();
}

bool ScriptedRtmpServer::handshake(int fd)
{
    // C0 is one version byte and C1 has 1536 bytes. The reply is S0, a random S1, and C1 returned
    // as S2: 3073 bytes.
    QByteArray c0c1(1537, 0);
    if (!readExactly(fd, c0c1.data(), c0c1.size()))
        return false;
    const QByteArray s1 = randomBytes(1536);
    if (!writeAll(fd, QByteArray(1, 0x03) + s1 + c0c1.mid(1)))
        return false;
    QByteArray c2(1536, 0);
    if (!readExactly(fd, c2.data(), c2.size()))
        return false;
    // A wrong echo is only recorded; the script carries on.
    if (c2 != s1)
        setFailure("C2 does not echo S1");
    // Set Chunk Size and the two User Control messages.
    QByteArray control(16 + 18 + 18, 0);
    // Each size is a 12-byte header plus a body of 4 or 6 bytes, 52 in all. The contents are
    // ignored, but exactly this many bytes must be taken because readCommand() expects a header
    // next.
    return readExactly(fd, control.data(), control.size());
}

QByteArray ScriptedRtmpServer::readCommand(int fd)
{
    // Relies on a full 12-byte header, with the body length big-endian in bytes 4 to 6: 00 00 C8
    // means 200. The result includes the header, so an empty array can only mean failure.
    QByteArray head(12, 0);
    if (!readExactly(fd, head.data(), head.size()))
        return QByteArray();
    const int len = (uchar(head[4]) << 16) | (uchar(head[5]) << 8) | uchar(head[6]);
    QByteArray body(len, 0);
    if (len > 512 || !readExactly(fd, body.data(), len)) {
        setFailure("a command of more than one chunk");
        return QByteArray();
    }
    return head + body;
}

void ScriptedRtmpServer::holdOpen(int fd)
{
    // Keeps the connection and reads what comes, until the client leaves.
    char buf[4096];
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) {
            closedByClient = true;
            return;
        }
    }
}

void ScriptedRtmpServer::readUntilClosed(int fd)
{
    char buf[65536];
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) {
            closedByClient = true;
            return;
        }
        // Taken after recv() and released on each pass, so afterPublish() waits for no more than
        // an append.
        QMutexLocker l(&lock);
        received.append(buf, int(r));
    }
}

void ScriptedRtmpServer::floodRandom(int fd)
{
    const QByteArray noise = randomBytes(1 << 20);
    while (!stopping && writeAll(fd, noise)) {
    }
}

// Returning from any branch ends the conversation, since run() then closes the socket; this is how
// the closing plays hang up.
void ScriptedRtmpServer::script(int fd)
{
    if (play == Play::Silent) {
        holdOpen(fd);
        return;
    }
    if (play == Play::CloseAfterS0 || play == Play::CloseAfterS1 || play == Play::RandomHandshake) {
        QByteArray c0c1(1537, 0);
        if (!readExactly(fd, c0c1.data(), c0c1.size()))
            return;
        if (play == Play::CloseAfterS0) {
            writeAll(fd, QByteArray(1, 0x03));
        } else if (play == Play::CloseAfterS1) {
            writeAll(fd, QByteArray(1, 0x03) + randomBytes(1536));
        } else {
            QByteArray noise = randomBytes(4096);
            // A random byte would be 3 about once in 256 runs and look like a genuine S0.
            noise[0] = 0x06; // not version 3
            writeAll(fd, noise);
            holdOpen(fd);
        }
        return;
    }
    if (!handshake(fd) || readCommand(fd).isEmpty())
        return;

    // The answers to connect.
    const QByteArray connectOk =
        amfString("_result") + amfNumber(1)
        + amfObject({{"fmsVer", amfString("FMS/3,0,1,123")}, {"capabilities", amfNumber(31)}})
        + info("status", "NetConnection.Connect.Success", "Connection succeeded.");
    // Size of the chunks sent, starting at the protocol default. It may change only together with
    // a Set Chunk Size message, or the client would split the stream in the wrong places.
    qint64 chunk = 128;
    switch (play) {
    case Play::ConnectRejected:
        writeAll(fd, chunked(3, 20, 0,
                             amfString("_error") + amfNumber(1) + amfNull()
                                 + info("error", "NetConnection.Connect.Rejected",
                                        "Connection failed: application not allowed"),
                             chunk));
        holdOpen(fd);
        return;
    case Play::RandomAfterHandshake:
        writeAll(fd, randomBytes(256 * 1024));
        holdOpen(fd);
        return;
    case Play::HugeMessageLength: {
        // A type-0 header on chunk stream 3: 16,777,215 bytes of type 20.
        QByteArray head = QByteArray::fromHex("03000000FFFFFF1400000000");
        writeAll(fd, head);
        for (int i = 0; i < 16 && !stopping; ++i)
            if (!writeAll(fd, randomBytes(1 << 20)))
                break;
        holdOpen(fd);
        return;
    }
    case Play::UnknownTransactionIds:
        writeAll(fd, chunked(3, 20, 0,
                             amfString("_result") + amfNumber(7) + amfNull()
                                 + info("status", "NetConnection.Connect.Success", "for somebody else"),
                             chunk));
        writeAll(fd, chunked(3, 20, 0, amfString("_result") + amfNumber(2) + amfNull() + amfNumber(1), chunk));
        holdOpen(fd);
        return;
    case Play::ChunkSizeZero:
        // chunk stays at 128, because chunked() could not finish with 0.
        writeAll(fd, setChunkSize(0));
        break;
    case Play::ChunkSizeMax:
        chunk = 0x7FFFFFFF;
        writeAll(fd, setChunkSize(0x7FFFFFFF));
        // One answer far longer than the default chunk size, in one chunk.
        writeAll(fd, chunked(3, 20, 0,
                             amfString("onBWDone") + amfNumber(0) + amfNull()
                                 + amfString(QByteArray(900, 'x')),
                             chunk));
        break;
    default:
        // As nginx does: window size, bandwidth, chunk size, then the answer.
        writeAll(fd, chunked(2, 5, 0, QByteArray::fromHex("004C4B40"), 128));
        writeAll(fd, chunked(2, 6, 0, QByteArray::fromHex("004C4B4002"), 128));
        chunk = 4096;
        writeAll(fd, setChunkSize(4096));
        break;
    }
    writeAll(fd, chunked(3, 20, 0, connectOk, chunk));

    // Commands are told apart by position, not name: the second gets the stream id and the third
    // is kept as the publish command.
    if (readCommand(fd).isEmpty())
        return;
    writeAll(fd, chunked(3, 20, 0, amfString("_result") + amfNumber(1) + amfNull() + amfNumber(streamId), chunk));

    const QByteArray publishCmd = readCommand(fd);
    if (publishCmd.isEmpty())
        return;
    {
        // Stored before any answer goes out, so a client that has its answer can count on
        // publishCommand() being filled.
        QMutexLocker l(&lock);
        publish = publishCmd;
    }
    const QByteArray onStatus = amfString("onStatus") + amfNumber(0) + amfNull();
    switch (play) {
    case Play::PublishBadName:
        writeAll(fd, chunked(5, 20, streamId,
                             onStatus + info("error", "NetStream.Publish.BadName",
                                             "Stream " + key + " is already publishing"),
                             chunk));
        holdOpen(fd);
        return;
    case Play::ErrorMentioningStart:
        // A search for the start code anywhere in the message would succeed here; only the level
        // and code fields show the refusal.
        writeAll(fd, chunked(5, 20, streamId,
                             onStatus + info("error", "NetStream.Publish.Denied",
                                             "NetStream.Publish.Start refused for " + key),
                             chunk));
        holdOpen(fd);
        return;
    case Play::Flood:
        floodRandom(fd);
        return;
    case Play::FloodValidMessages: {
        writeAll(fd, setChunkSize(65536));
        // Built once and resent: 1 MiB in 16 chunks, with 12 header bytes and 15 continuation
        // bytes. The size announced just before makes this framing valid.
        const QByteArray message = chunked(5, 18, streamId, randomBytes(1 << 20), 65536);
        while (!stopping && writeAll(fd, message)) {
        }
        return;
    }
    default:
        break;
    }
    writeAll(fd, chunked(5, 20, streamId, onStatus + info("status", "NetStream.Publish.Start", "Start publishing"),
                         chunk));
    readUntilClosed(fd);
}
