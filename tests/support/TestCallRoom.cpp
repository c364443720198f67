#include "tests/support/TestCallRoom.h"
#include "calls/IWebRTCManager.h"
#include "tests/support/EventWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>

TestCallRoom::TestCallRoom(zvrtc::IWebRTCManager* c) : client(c)
{
    connect(&socket, &QWebSocket::textMessageReceived, this, &TestCallRoom::onText);
    QPointer<TestCallRoom> self(this);
    client->init(
        [self](const std::string& mid, int index, const std::string& candidate) {
            QJsonObject ice{{"candidate", QString::fromStdString(candidate)},
                            {"sdpMid", QString::fromStdString(mid)},
                            {"sdpMLineIndex", index}};
            QMetaObject::invokeMethod(self, [self, ice] { if (self) self->send({{"ice", ice}}); }, Qt::QueuedConnection);
        },
        [self](const std::string& sdp) {
            QJsonObject answer{{"type", "answer"}, {"sdp", QString::fromStdString(sdp)}};
            QMetaObject::invokeMethod(self, [self, answer] { if (self) self->send({{"sdp", answer}}); },
                                      Qt::QueuedConnection);
        },
        [self](int state) {
            QMetaObject::invokeMethod(self, [self, state] {
                if (!self)
                    return;
                {
                    QMutexLocker lock(&self->mutex);
                    self->stateList << state;
                }
                if (state == 0)
                    self->startConversation();
            }, Qt::QueuedConnection);
        });
}

TestCallRoom::~TestCallRoom()
{
    socket.close();
}

bool TestCallRoom::join(const QString& relayUrl, const QString& roomKey)
{
    key = roomKey;
    socket.open(QUrl(relayUrl));
    if (!EventWait::spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
        return false;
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
    const QJsonObject obj = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonObject sdp = obj.value("sdp").toObject();
    if (sdp.value("type").toString() == QLatin1String("offer")) {
        ++offerCount;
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
    QPointer<TestCallRoom> self(this);
    client->setupCaptureCallback(
        [this](unsigned char* argb, int width, int height) {
            const int counter = readCounter(argb, width, height);
            QMutexLocker lock(&mutex);
            ++received.count;
            received.width = width;
            received.height = height;
            received.counters << counter;
        },
        [this](unsigned char* pcm, int bytes) {
            const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
            QMutexLocker lock(&mutex);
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
    received = Pictures();
    samples.clear();
}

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
