/*
 * Plays the room's side of a call over a WebSocket relay and records what arrives. Messages from
 * the socket go to the call client in onText(); the client's answers, candidates and states come
 * back on its own threads and are queued through Relay to the room's thread, where send() puts the
 * room key on outgoing ones. Guest pictures and sound take another path: their callbacks write
 * straight into the fields under `mutex`, which the getters lock to copy them out.
 */
#include "tests/support/TestCallRoom.h"
#include "calls/IWebRTCManager.h"
#include "tests/support/EventWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutexLocker>

// The call client calls back on its own threads, possibly while the room is
// being destroyed: they reach it only through this, under its lock.
struct TestCallRoom::Relay
{
    QMutex mutex;
    TestCallRoom* room = nullptr;

    template <typename F>
    void queue(F f)
    {
        // Held over both the test and the post, so the destructor cannot clear `room` between
        // them.
        QMutexLocker lock(&mutex);
        // A call queued on the room is dropped by Qt if the room goes first.
        if (room)
            QMetaObject::invokeMethod(room, [r = room, f] { f(r); }, Qt::QueuedConnection);
    }
};

TestCallRoom::TestCallRoom(zvrtc::IWebRTCManager* c) : client(c), relay(std::make_shared<Relay>())
{
    relay->room = this;
    connect(&socket, &QWebSocket::textMessageReceived, this, &TestCallRoom::onText);
    // The callbacks hold the Relay by shared_ptr, so it is still there for a signalling call that
    // comes after the room is gone.
    std::shared_ptr<Relay> r = relay;
    client->init(
        // Only plain strings cross threads; the messages are made on the
        // room's thread.
        [r](const std::string& mid, int index, const std::string& candidate) {
            r->queue([mid, index, candidate](TestCallRoom* room) {
                QJsonObject ice{{"candidate", QString::fromStdString(candidate)},
                                {"sdpMid", QString::fromStdString(mid)},
                                {"sdpMLineIndex", index}};
                room->send({{"ice", ice}});
            });
        },
        [r](const std::string& sdp) {
            r->queue([sdp](TestCallRoom* room) {
                QJsonObject answer{{"type", "answer"}, {"sdp", QString::fromStdString(sdp)}};
                room->send({{"sdp", answer}});
            });
        },
        [r](int state) {
            r->queue([state](TestCallRoom* room) {
                {
                    // Released before startConversation(), since the callbacks set there take the
                    // same mutex.
                    QMutexLocker lock(&room->mutex);
                    room->stateList << state;
                }
                if (state == 0)
                    room->startConversation();
            });
        });
}

TestCallRoom::~TestCallRoom()
{
    {
        QMutexLocker lock(&relay->mutex);
        relay->room = nullptr;
    }
    socket.close();
}

bool TestCallRoom::join(const QString& relayUrl, const QString& roomKey)
{
    key = roomKey;
    socket.open(QUrl(relayUrl));
    if (!EventWait::spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
        return false;
    // Nothing but the room key goes out: this is what announces the room to the relay.
    send({});
    return true;
}

void TestCallRoom::sendToGuest(const QJsonObject& obj)
{
    send(obj);
}

void TestCallRoom::send(QJsonObject obj)
{
    obj["room_key"] = key;
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact)));
}

void TestCallRoom::onText(const QString& text)
{
    // Text that is no JSON object becomes an empty one and has no effect. One message may carry an
    // offer, a candidate and a report; each part is looked at by itself.
    const QJsonObject obj = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonObject sdp = obj.value("sdp").toObject();
    if (sdp.value("type").toString() == QLatin1String("offer")) {
        ++offerCount;
        // The answer is not sent from here: it comes through the second callback given to init().
        if (!client->receiveOffer(sdp.value("sdp").toString().toStdString()))
            ++refusedCount;
    }
    const QJsonObject ice = obj.value("ice").toObject();
    if (ice.contains("candidate") && ice.contains("sdpMid") && ice.contains("sdpMLineIndex"))
        client->receiveIceCandidate(ice.value("sdpMid").toString().toStdString(), ice.value("sdpMLineIndex").toInt(),
                                    ice.value("candidate").toString().toStdString());
    if (obj.contains("report"))
        report = obj.value("report").toObject();
}

void TestCallRoom::startConversation()
{
    client->setupCaptureCallback(
        [this](unsigned char* argb, int width, int height) {
            const int counter = readCounter(argb, width, height);
            QMutexLocker lock(&mutex);
            ++received.count;
            received.width = width;
            received.height = height;
            received.counters.push_back(counter);
        },
        [this](unsigned char* pcm, int bytes) {
            const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
            QMutexLocker lock(&mutex);
            // Room for 1,764,000 samples, 20 s of 44100 Hz stereo. The size is tested before a
            // block is added, so the last one may go past it.
            if (samples.size() < size_t(44100 * 2 * 20))
                samples.insert(samples.end(), s, s + bytes / 2);
        });
}

QList<int> TestCallRoom::states()
{
    QMutexLocker lock(&mutex);
    return stateList;
}

QJsonObject TestCallRoom::pcReport(int pc) const
{
    const QJsonArray pcs = report.value("pcs").toArray();
    return pc < pcs.size() ? pcs.at(pc).toObject() : QJsonObject();
}

TestCallRoom::Pictures TestCallRoom::pictures()
{
    QMutexLocker lock(&mutex);
    return received;
}

std::vector<int16_t> TestCallRoom::sound()
{
    QMutexLocker lock(&mutex);
    return samples;
}

void TestCallRoom::clearMedia()
{
    QMutexLocker lock(&mutex);
    // Signalling states, offer counts and the last report stay.
    received = Pictures();
    samples.clear();
}

// Each block is sampled once, at its middle. At a width of 1280 the scale is 2, so block 3 is read
// at x = 280, y = 40. Block i sets bit i when bright: blocks 0 and 2 alone give 5. A picture too
// low for the sampling row gives -1, which no counter can be.
int TestCallRoom::readCounter(const unsigned char* bgra, int width, int height)
{
    // The page draws 40-pixel blocks on a 640-pixel-wide picture.
    const double scale = width / 640.0;
    const int y = int(20 * scale);
    if (y >= height)
        return -1;
    int value = 0;
    for (int i = 0; i < 16; ++i) {
        const int x = int((i * 40 + 20) * scale);
        const unsigned char* p = bgra + (size_t(y) * size_t(width) + size_t(x)) * 4;
        const int luma = (p[0] + 2 * p[1] + p[2]) / 4;
        if (luma > 128)
            value |= 1 << i;
    }
    return value;
}
