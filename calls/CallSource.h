#pragma once
#include "calls/ICallAudioSink.h"
#include "sources/AVSource.h"

#include <QList>
#include <QString>
#include <atomic>

namespace zvrtc {
class IWebRTCManager;
}

// One room's guest as an engine source of type "CALL": the guest's picture
// and sound come in through the call client's callbacks once the room's
// conversation has started, and the programme picture and the room's
// mix-minus go out to the guest through the same client.
class CallSource : public AVSource, public ICallAudioSink
{
    Q_OBJECT
public:
    // The empty-room picture.
    static constexpr int kStubWidth = 900;
    static constexpr int kStubHeight = 506;

    CallSource(int index, QString name, zvrtc::IWebRTCManager* manager, QObject* parent = nullptr);
    ~CallSource() override;

    // Puts the empty-room picture in place of the guest.
    void showStub();
    // The room's call client reported the stable state: connect the guest's
    // media and open the outgoing path (GUI thread).
    void onConversationStart();

    // One 10 ms block of the room's mix-minus (call-audio worker).
    void sendAudioBuffer(char* pcm, int bytes) override;
    // One programme picture, packed BGRA rows (video worker). Pictures whose
    // byte count does not match width x height x 4 are dropped.
    void sendVideoBuffer(unsigned char* bgra, int bytes, int width, int height);

    // VideoSource
    bool draw(unsigned tick, int* width, int* height) override;
    void afterDraw() override;
    void shutdown() override;
    // IAudioSource: a guest always counts as sound.
    bool getHasAudio() override;

    // ICallAudioSink
    int callRoomIndex() override { return callIndex; }
    bool isCallShutdown() override { return m_shutdown; }

    bool isShutdown() const { return m_shutdown; }
    QString sourceName() const { return name; }
    zvrtc::IWebRTCManager* callClient() const { return client; }

    // A copy of every call source that exists and has not shut down, in order
    // of construction (any thread).
    static QList<CallSource*> getAllCalls();

signals:
    // Emitted once, at the end of shutdown().
    void onShutdown();

private:
    std::atomic<bool> m_shutdown{false};
    zvrtc::IWebRTCManager* client;
    QString name;
};
