#pragma once
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWebSocket>
#include <cstdint>
#include <memory>
#include <vector>

namespace zvrtc {
class IWebRTCManager;
}

// The part of a call room the call-client tests need: it joins the relay
// under a room key, hands offers and candidates to the call client, sends the
// client's answer and candidates back, and on the stable state connects the
// guest's media as the room's call source would. What arrives is kept for
// the test: signalling states, the guest page's reports, the guest's
// pictures (size and the frame counter the test page draws) and sound.
class TestCallRoom : public QObject
{
    Q_OBJECT
public:
    explicit TestCallRoom(zvrtc::IWebRTCManager* client);
    ~TestCallRoom() override;

    bool join(const QString& relayUrl, const QString& roomKey);
    // A text to the guest page, e.g. {"command": "leave"}.
    void sendToGuest(const QJsonObject& obj);

    QList<int> states();
    int offers() const { return offerCount; }
    int refusedOffers() const { return refusedCount; }
    QJsonObject lastReport() const { return report; }
    // The report of the guest's peer connection `pc` (its "pcs" entry).
    QJsonObject pcReport(int pc) const;

    struct Pictures
    {
        int count = 0;
        int width = 0;
        int height = 0;
        // Decoded frame counters, in arrival order (a deep copy: the client's
        // thread appends while the test reads).
        std::vector<int> counters;
    };
    Pictures pictures();
    std::vector<int16_t> sound();
    void clearMedia();

    // Reads the frame counter the test page draws (16 blocks along the top).
    static int readCounter(const unsigned char* bgra, int width, int height);

private:
    void onText(const QString& text);
    void send(QJsonObject obj);
    void startConversation();

    struct Relay;
    zvrtc::IWebRTCManager* client;
    std::shared_ptr<Relay> relay;
    QWebSocket socket;
    QString key;
    int offerCount = 0;
    int refusedCount = 0;
    QJsonObject report;

    QMutex mutex;
    QList<int> stateList;
    Pictures received;
    std::vector<int16_t> samples;
};
