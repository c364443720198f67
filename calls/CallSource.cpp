/*
 * Carries one guest's media between a call client and the engine. Construction shows the
 * empty-room picture and joins two process-wide lists; onConversationStart() then installs the
 * incoming callbacks and opens the outgoing path. Shutdown closes that path and leaves the lists,
 * while the destructor takes the callbacks back.
 */
#include "calls/CallSource.h"
#include "calls/CallSinkList.h"
#include "calls/IWebRTCManager.h"

#include <QDebug>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

// Resources of a static library are only linked in when referenced.
static void initCallResources()
{
    // This macro cannot be used inside a namespace, so the helper stands at global scope.
    Q_INIT_RESOURCE(calls);
}

namespace {
QMutex& allCallsMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<CallSource*>& allCalls()
{
    static QList<CallSource*> list;
    return list;
}

// Which source's callbacks each call client holds now (guarded by the same
// lock): a source that goes away takes only its own callbacks back.
QHash<zvrtc::IWebRTCManager*, CallSource*>& captureOwners()
{
    static QHash<zvrtc::IWebRTCManager*, CallSource*> owners;
    return owners;
}
} // namespace

CallSource::CallSource(int index, QString name, zvrtc::IWebRTCManager* manager, QObject* parent)
    : AVSource(QStringLiteral("CALL"), name, parent), client(manager), name(name)
{
    isCall = true;
    callIndex = index;
    callActive = false;
    title = name;
    setAudioPreviewMode(true);
    showStub();
    {
        // Joining the lists comes last, since other threads can reach this source from then on and
        // need its fields set.
        QMutexLocker lock(&allCallsMutex());
        allCalls().append(this);
    }
    CallSinkList::processList().add(this);
}

CallSource::~CallSource()
{
    // A source deleted without shutdown must not stay where the workers look.
    if (!m_shutdown) {
        {
            QMutexLocker lock(&allCallsMutex());
            allCalls().removeOne(this);
        }
        CallSinkList::processList().remove(this);
    }
    // The callbacks point at this source: the client keeps none past here.
    bool owner = false;
    {
        QMutexLocker lock(&allCallsMutex());
        // An absent client yields null, so a source that never started skips the reset. If a later
        // source took over the same client, its callbacks stay.
        owner = client && captureOwners().value(client) == this;
        if (owner)
            captureOwners().remove(client);
    }
    if (owner)
        client->setupCaptureCallback(nullptr, nullptr);
}

void CallSource::showStub()
{
    // Must come before the static picture: that loads once, and a failed load would stay null for
    // the whole process.
    initCallResources();
    static const QImage stub = QImage(":ROOM_EMPTY").convertToFormat(QImage::Format_ARGB32);
    if (stub.isNull()) {
        qDebug() << "CALL SOURCE: no empty-room picture";
        return;
    }
    pushVideoData(30, true, const_cast<char*>(reinterpret_cast<const char*>(stub.constBits())), stub.width(),
                  stub.height(), int(stub.sizeInBytes()));
}

void CallSource::onConversationStart()
{
    qDebug() << "ON CONVERSATION START";
    if (!client || m_shutdown)
        return;
    client->setupCaptureCallback(
        [this](unsigned char* argb, int width, int height) {
            // The 8192 limit keeps the byte count within int: 8192 x 8192 x 4 is 268435456.
            if (!argb || width <= 0 || height <= 0 || width > 8192 || height > 8192)
                return;
            pushVideoData(30, true, reinterpret_cast<char*>(argb), width, height, width * height * 4);
        },
        [this](unsigned char* pcm, int bytes) {
            if (pcm && bytes > 0)
                setAudioBuffer(reinterpret_cast<char*>(pcm), bytes);
        });
    {
        QMutexLocker lock(&allCallsMutex());
        captureOwners().insert(client, this);
    }
    // Set last, so nothing goes out until the callbacks are installed and their owner recorded.
    callActive = true;
}

void CallSource::sendAudioBuffer(char* pcm, int bytes)
{
    if (callActive && client && pcm && bytes > 0)
        client->pushAudioData(pcm, bytes);
}

void CallSource::sendVideoBuffer(unsigned char* bgra, int bytes, int width, int height)
{
    if (!callActive || !client || !bgra || width <= 0 || height <= 0)
        return;
    // Sizes have no upper limit here, so the product is taken in 64 bits. A 1920 x 1080 picture
    // must be exactly 8294400 bytes; padded rows fail.
    if (qint64(bytes) != qint64(width) * height * 4)
        return;
    client->pushVideoData(bgra, bytes, width, height);
}

bool CallSource::draw(unsigned tick, int* width, int* height)
{
    return VideoSource::draw(tick, width, height);
}

void CallSource::afterDraw()
{
}

void CallSource::shutdown()
{
    qDebug() << "CALL SOURCE SHUTDOWN";
    // List copies taken earlier still hold this source, so sending is closed off before it leaves
    // the lists.
    callActive = false;
    m_shutdown = true;
    {
        QMutexLocker lock(&allCallsMutex());
        allCalls().removeOne(this);
    }
    CallSinkList::processList().remove(this);
    if (client)
        client->cancelConversation();
    emit onShutdown();
}

bool CallSource::getHasAudio()
{
    return true;
}

QList<CallSource*> CallSource::getAllCalls()
{
    QMutexLocker lock(&allCallsMutex());
    return allCalls();
}
