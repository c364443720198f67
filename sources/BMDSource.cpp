/*
 * Captures picture and sound from a DeckLink device into the source's buffers. The constructor
 * keeps the first device whose wrapped name matches and starts its streams; the driver then calls
 * VideoInputFrameArrived(), which checks and converts the picture and resamples the sound.
 * frameLock guards pictureFrame and is taken before bufferLock where both are needed. A mode
 * change drops pictureFrame, and the next frame builds a new one. The destructor calls
 * stopCapture() first, because the callbacks use the objects it frees afterwards.
 */
#include "sources/BMDSource.h"
#include "platform/DeckLinkRuntime.h"
#include "sources/BMDRGBAFrame.h"
#include "sources/SourceNames.h"

#include <QDebug>
#include <QMutexLocker>
#include <algorithm>
#include <cstdlib>

namespace {

// A driver string, at most 64 bytes of it, freed.
QString takeName(const char* text)
{
    // The cut is made on bytes before decoding, so a multi-byte character that crosses byte 64 is
    // not kept intact.
    const QString name = QString::fromUtf8(QByteArray(text).left(64));
    std::free(const_cast<char*>(text));
    return name;
}

const char* yesNo(dl::HRESULT result)
{
    return result == dl::S_OK ? "true" : "false";
}

} // namespace

BMDSource::BMDSource(QString name, QObject* parent, std::shared_ptr<const DeckLinkRuntime> runtime)
    : AVSource("BDM", QString(), parent), deckLink(runtime ? std::move(runtime) : DeckLinkRuntime::shared())
{
    name.remove("Blackmagic ");
    qDebug() << "BMD Source:" << name;
    title = name;
    isDeckLink = true;
    // Every converted frame has its rows bottom first. Set before capture
    // starts: the video worker reads the flag without the buffer lock.
    vflip = true;
    // Without a driver the object still exists but has no device: isCapturing() is false and
    // draw() reports no picture.
    if (!deckLink->isLoaded())
        return;
    walkDevices(*deckLink, [&](dl::IDeckLink* candidate, const QString& displayName, int index) {
        // Once a device is held, the others are refused and walkDevices() releases them. Returning
        // true leaves this device's reference with the source until the destructor, even if
        // startCapture() failed.
        if (device || wrapName(displayName, index) != name)
            return false;
        device = candidate;
        startCapture();
        return true;
    });
}

BMDSource::~BMDSource()
{
    stopCapture();
    {
        QMutexLocker lock(&frameLock);
        delete pictureFrame;
        pictureFrame = nullptr;
    }
    if (conversion)
        conversion->Release();
    if (device)
        device->Release();
}

QString BMDSource::wrapName(const QString& displayName, int index)
{
    return QString("BlackMagic #%1: ").arg(index) + displayName;
}

// Each device from Next() comes with a reference, released here unless `visit` returns true. The
// walk runs to the end even after a device is kept. If the second of three devices has no input,
// the first and third get indexes 1 and 2.
void BMDSource::walkDevices(const DeckLinkRuntime& runtime,
                            const std::function<bool(dl::IDeckLink*, const QString&, int)>& visit)
{
    dl::IDeckLinkIterator* iterator = runtime.createIterator();
    if (!iterator)
        return;
    int index = 1;
    dl::IDeckLink* candidate = nullptr;
    while (iterator->Next(&candidate) == dl::S_OK && candidate) {
        const char* text = nullptr;
        bool kept = false;
        if (candidate->GetDisplayName(&text) == dl::S_OK && text) {
            const QString displayName = takeName(text);
            // A device without an input cannot be opened: it is not counted.
            void* probe = nullptr;
            if (candidate->QueryInterface(dl::kIIDInput, &probe) == dl::S_OK && probe) {
                static_cast<dl::IDeckLinkInput*>(probe)->Release();
                kept = visit(candidate, displayName, index);
                ++index;
            }
        }
        if (!kept)
            candidate->Release();
        candidate = nullptr;
    }
    iterator->Release();
}

void BMDSource::enumerateDevices(QStringList& list)
{
    enumerateDevices(list, DeckLinkRuntime::shared());
}

void BMDSource::enumerateDevices(QStringList& list, const std::shared_ptr<const DeckLinkRuntime>& runtime)
{
    if (!runtime || !runtime->isLoaded()) {
        // exchange() returns the old value, so the reason is logged once per process, even when
        // two threads list devices together.
        static std::atomic<bool> told {false};
        if (!told.exchange(true))
            qDebug() << "DeckLink inputs not listed: driver" << (runtime ? runtime->reason() : QString("not installed"));
        return;
    }
    walkDevices(*runtime, [&list](dl::IDeckLink*, const QString& displayName, int index) {
        list.append(deckLinkDeviceName(index, displayName));
        return false;
    });
}

dl::HRESULT BMDSource::startCapture()
{
    void* made = nullptr;
    const dl::HRESULT got = device->QueryInterface(dl::kIIDInput, &made);
    if (got != dl::S_OK || !made)
        return got != dl::S_OK ? got : dl::E_FAIL;
    dl::IDeckLinkInput* in = static_cast<dl::IDeckLinkInput*>(made);
    // Stored before fillModeList(), which reads this member and would otherwise list just the auto
    // entry.
    input = in;
    fillModeList();
    resampler.init();
    in->SetCallback(this);
    // NTSC is a starting mode: with format detection on, the driver reports the real one through
    // VideoInputFormatChanged().
    qDebug() << "BMD Enable Video Input:"
             << yesNo(in->EnableVideoInput(dl::kModeNTSC, dl::kPixelFormat8BitYUV, dl::kInputEnableFormatDetection));
    qDebug() << "BMD Enable Audio Input:"
             << yesNo(in->EnableAudioInput(dl::kAudioRate48kHz, dl::kAudioSampleType16Bit, 2));
    // Made before the streams start, as handleVideo() reads the pointer on the driver's thread
    // without a lock.
    conversion = deckLink->createConversion();
    dropPictureFrame();
    const dl::HRESULT started = in->StartStreams();
    qDebug() << "BMD Start Streams:" << yesNo(started);
    return started;
}

void BMDSource::stopCapture()
{
    // The exchange lets one caller do the teardown: after shutdown(), the destructor finds null
    // and returns. A format change that arrives from here on also returns early.
    dl::IDeckLinkInput* in = input.exchange(nullptr);
    if (!in)
        return;
    try {
        in->StopStreams();
        in->DisableVideoInput();
        in->DisableAudioInput();
        // The driver lets go of this source.
        in->SetCallback(nullptr);
        in->Release();
    } catch (...) {
        qDebug() << "BMD EXCEPTIONS STOP CAPTURE";
    }
}

void BMDSource::fillModeList()
{
    QStringList names {kAutoMode};
    dl::IDeckLinkDisplayModeIterator* iterator = nullptr;
    dl::IDeckLinkInput* in = input;
    if (in && in->GetDisplayModeIterator(&iterator) == dl::S_OK && iterator) {
        dl::IDeckLinkDisplayMode* mode = nullptr;
        while (iterator->Next(&mode) == dl::S_OK && mode) {
            const char* text = nullptr;
            if (mode->GetName(&text) == dl::S_OK && text)
                names.append(takeName(text));
            mode->Release();
            mode = nullptr;
        }
        iterator->Release();
    }
    // The driver is queried before locking, so modeList() waits just for this assignment.
    QMutexLocker lock(&modesLock);
    modes = names;
}

QStringList BMDSource::modeList() const
{
    QMutexLocker lock(&modesLock);
    return modes;
}

bool BMDSource::setMode(QString name)
{
    if (name == kAutoMode)
        return changeVideoMode(nullptr);
    dl::IDeckLinkInput* in = input;
    dl::IDeckLinkDisplayModeIterator* iterator = nullptr;
    if (!in || in->GetDisplayModeIterator(&iterator) != dl::S_OK || !iterator)
        return false;
    bool result = false;
    dl::IDeckLinkDisplayMode* mode = nullptr;
    while (iterator->Next(&mode) == dl::S_OK && mode) {
        const char* text = nullptr;
        // modeList() names were cut by takeName() too, so a name longer than 64 bytes still
        // matches its entry.
        const bool match = mode->GetName(&text) == dl::S_OK && text && takeName(text) == name;
        if (match)
            result = changeVideoMode(mode);
        mode->Release();
        mode = nullptr;
        if (match)
            break;
    }
    iterator->Release();
    return result;
}

// A null mode goes back to detection, starting from NTSC. A given mode is enabled without flags,
// which turns detection off, so the input stays in that mode whatever the signal does.
bool BMDSource::changeVideoMode(dl::IDeckLinkDisplayMode* mode)
{
    dl::IDeckLinkInput* in = input;
    if (!in)
        return false;
    in->PauseStreams();
    const dl::HRESULT enabled = mode
        ? in->EnableVideoInput(mode->GetDisplayMode(), dl::kPixelFormat8BitYUV, 0)
        : in->EnableVideoInput(dl::kModeNTSC, dl::kPixelFormat8BitYUV, dl::kInputEnableFormatDetection);
    qDebug() << "BMD Enable Video Input:" << yesNo(enabled);
    qDebug() << "BMD Flush Streams:" << yesNo(in->FlushStreams());
    dropPictureFrame();
    const dl::HRESULT started = in->StartStreams();
    qDebug() << "BMD Change ModeEnable Video Input:" << yesNo(started);
    return started == dl::S_OK;
}

void BMDSource::dropPictureFrame()
{
    // The pixels stay on screen until the next frame replaces them.
    QMutexLocker lock(&frameLock);
    delete pictureFrame;
    pictureFrame = nullptr;
}

dl::HRESULT BMDSource::VideoInputFormatChanged(uint32_t, dl::IDeckLinkDisplayMode* newMode, uint32_t)
{
    dl::IDeckLinkInput* in = input;
    if (!in || !newMode)
        return dl::S_OK;
    in->StopStreams();
    // The detection flag is passed again so that later changes of the signal are reported too.
    in->EnableVideoInput(newMode->GetDisplayMode(), dl::kPixelFormat8BitYUV, dl::kInputEnableFormatDetection);
    dropPictureFrame();
    in->StartStreams();
    return dl::S_OK;
}

dl::HRESULT BMDSource::VideoInputFrameArrived(dl::IDeckLinkVideoInputFrame* videoFrame,
                                              dl::IDeckLinkAudioInputPacket* audioPacket)
{
    if (videoFrame)
        handleVideo(videoFrame);
    if (audioPacket)
        handleAudio(audioPacket);
    return dl::S_OK;
}

void BMDSource::drop(const char* why)
{
    // Just the first drop is logged, with its reason; later ones raise the count. Picture and
    // sound share this counter.
    if (dropped++ == 0)
        qDebug() << "BMD FRAME DROPPED:" << why;
}

void BMDSource::handleVideo(dl::IDeckLinkVideoInputFrame* frame)
{
    const long w = frame->GetWidth();
    const long h = frame->GetHeight();
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return drop("size");
    const bool noSignal = (frame->GetFlags() & dl::kFrameHasNoInputSource) != 0;
    // A no-signal frame skips these checks because its bytes are not used. The row check rounds
    // odd widths up to a pair: 1919 and 1920 pixels both need 960 pairs of 4 bytes, 3840 in all.
    if (!noSignal) {
        if (frame->GetPixelFormat() != dl::kPixelFormat8BitYUV)
            return drop("not 8-bit YUV");
        // Two bytes a pixel, pixels in pairs.
        if (qint64(frame->GetRowBytes()) < (qint64(w) + 1) / 2 * 4)
            return drop("row bytes");
        void* bytes = nullptr;
        if (frame->GetBytes(&bytes) != dl::S_OK || !bytes)
            return drop("no data");
    }

    QMutexLocker frameLocker(&frameLock);
    if (!pictureFrame || pictureFrame->GetWidth() != w || pictureFrame->GetHeight() != h) {
        // The old pixels outlive this delete because shownPixels still shares them, until it is
        // reassigned together with buffer under bufferLock.
        delete pictureFrame;
        pictureFrame = new BMDRGBAFrame(w, h);
        QMutexLocker lock(&bufferLock);
        shownPixels = pictureFrame->pixels();
        buffer = shownPixels.get();
        width = int(w);
        height = int(h);
        pixelFormat = 30;
        detect_pixel_format();
        // kMaxSide keeps this within int: 8192 x 8192 x 4 is 268435456 bytes.
        bufferSize = int(pictureFrame->byteCount());
        needsGLAlloc = true;
        qDebug() << "CREATE RGBA FRAME:" << w << h;
    }
    // Held through the whole conversion, so code that reads the picture under bufferLock does not
    // meet it half written. The lock taken inside the block above has ended, which matters because
    // a QMutex cannot be locked twice by one thread.
    QMutexLocker lock(&bufferLock);
    if (noSignal)
        pictureFrame->fillErrorScreen();
    else if (conversion)
        conversion->ConvertFrame(frame, pictureFrame);
}

void BMDSource::handleAudio(dl::IDeckLinkAudioInputPacket* packet)
{
    const long frames = packet->GetSampleFrameCount();
    void* bytes = nullptr;
    if (frames <= 0 || frames > kMaxAudioFrames)
        return drop("sound frame count");
    if (packet->GetBytes(&bytes) != dl::S_OK || !bytes)
        return drop("no sound data");
    char* pcm = static_cast<char*>(bytes);
    // In blocks the resampler's ring always has room for.
    for (long done = 0; done < frames; done += PCMResampler::kBlockFrames) {
        // The last block takes what is left. `done` counts frames, so the offset into the packet
        // is scaled by the bytes per frame.
        const int part = int(std::min<long>(PCMResampler::kBlockFrames, frames - done));
        const int out = resampler.resample(pcm + done * PCMResampler::kBytesPerFrame, part);
        if (out > 0)
            setAudioBuffer(resampler.outputBuffer(), out);
    }
}

bool BMDSource::draw(unsigned tick, int* w, int* h)
{
    {
        // Nothing until the first frame.
        QMutexLocker lock(&bufferLock);
        // bufferSize leaves 0 when handleVideo() builds the first picture. The inner scope ends
        // the lock before VideoSource::draw() runs.
        if (bufferSize == 0) {
            lastFrame = tick;
            *w = 0;
            *h = 0;
            return false;
        }
    }
    return VideoSource::draw(tick, w, h);
}

void BMDSource::afterDraw() {}

void BMDSource::shutdown()
{
    qDebug() << "BMD SHUTDOWN";
    stopCapture();
}

bool BMDSource::getHasAudio()
{
    return true;
}

dl::HRESULT BMDSource::QueryInterface(dl::IID iid, void** out)
{
    if (iid == dl::kIIDUnknown || iid == dl::kIIDInputCallback) {
        *out = static_cast<dl::IDeckLinkInputCallback*>(this);
        // The caller receives a reference of its own and must give it back with Release().
        AddRef();
        return dl::S_OK;
    }
    *out = nullptr;
    return dl::E_NOINTERFACE;
}

dl::ULONG BMDSource::AddRef()
{
    return dl::ULONG(++refCount);
}

dl::ULONG BMDSource::Release()
{
    // The result is kept in a local because the member is gone after `delete this`. The count
    // starts at 1 for the creator, so paired AddRef() and Release() calls from the driver do not
    // delete the object.
    const int left = --refCount;
    if (left == 0)
        delete this;
    return dl::ULONG(left);
}
