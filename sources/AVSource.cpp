#include "sources/AVSource.h"
#include "sources/AVGrabber.h"
#include "sources/CaptureDeviceInput.h"
#include "sources/CaptureDevices.h"
#include "sources/MOVGrabber.h"
#include "sources/SourceNames.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QStringList>

// Resources of a static library are only linked in when referenced.
static void initSourceResources()
{
    Q_INIT_RESOURCE(sources);
}

// One picture for every source: QImage shares it as long as nobody writes
// to it (1.7 MB a source otherwise).
static QImage audioSplash()
{
    static const QImage picture = [] {
        initSourceResources();
        // Rows go in mirrored, as the picture is drawn without the flip.
        return QImage(":audio_splash").convertToFormat(QImage::Format_ARGB32).mirrored(false, true);
    }();
    return picture;
}

AVSource::AVSource(QString type, QString name, QObject* parent)
    : QObject(parent), ring(kChunkFrames, type == "VIDEO" ? kMovieRingFrames : kRingFrames)
{
    // DeckLink, NDI and call sources push their pictures and sound themselves.
    if (type == "BDM" || type == "NDI" || type == "DSLR" || type == "CALL")
        return;
    if (type == "VIDEO") {
        isMovie = true;
        title = name;
        filePath = name;
        initMOVGrabber();
    } else {
        // A device string: localized name, then the unique ID.
        title = friendlyDeviceName(name);
        if (name.contains(kDeviceSeparator)) {
            const QString uniqueId = deviceUniqueId(name);
            auto grabber = std::make_shared<AVGrabber>();
            grabber->init(this, detectCameraType(uniqueId));
            grabber->start(uniqueId);
            std::atomic_store(&camera, grabber);
        }
    }
    splash = audioSplash();
    qDebug() << "AVSource constructor" << type << name;
}

AVSource::~AVSource()
{
    // The grabbers' threads write into this source: they end first.
    stopGrabbers();
}

int AVSource::cameraTypeForModel(const QString& model)
{
    const QString m = model.toUpper();
    if (m.startsWith("APPLE ") || m.contains("VENDORID_0X106B") || m.contains("VENDORID_1452"))
        return 10;
    if (m.startsWith("IOS DEVICE"))
        return 20;
    if (m.startsWith("UVC CAMERA"))
        return 30;
    return 0;
}

int AVSource::detectCameraType(const QString& uniqueId)
{
    CaptureDeviceInput device;
    return CaptureDeviceInput::lookup(uniqueId, &device) ? cameraTypeForModel(device.model) : 0;
}

std::shared_ptr<AVGrabber> AVSource::cameraGrabber() const
{
    return std::atomic_load(&camera);
}

std::shared_ptr<MOVGrabber> AVSource::moviePlayer() const
{
    return std::atomic_load(&player);
}

std::shared_ptr<MOVGrabber> AVSource::makePlayer()
{
    auto made = std::make_shared<MOVGrabber>();
    made->init(this);
    std::weak_ptr<MOVGrabber> weak = made;
    made->onFinished = [this, weak] {
        // The end is handled on this source's thread, like the other
        // controls. A player replaced in the meantime no longer speaks for
        // the source.
        QMetaObject::invokeMethod(this, [this, weak] {
            const std::shared_ptr<MOVGrabber> finished = weak.lock();
            if (finished && finished == std::atomic_load(&player))
                onMovieFinished();
        }, Qt::QueuedConnection);
    };
    made->start(filePath);
    return made;
}

void AVSource::initMOVGrabber()
{
    std::shared_ptr<MOVGrabber> made = makePlayer();
    std::atomic_store(&player, made);
    fileAudio = true;
    movieHasVideo = made->getHasVideo();
}

void AVSource::stopGrabbers()
{
    if (auto c = std::atomic_exchange(&camera, std::shared_ptr<AVGrabber>()))
        c->stop();
    if (auto p = std::atomic_exchange(&player, std::shared_ptr<MOVGrabber>()))
        p->stop();
}

void AVSource::freeSource() {}

void AVSource::shutdown()
{
    qDebug() << "AV SOURCE SHUTDOWN";
    stopGrabbers();
}

// ---- picture ----------------------------------------------------------------

bool AVSource::draw(unsigned tick, int* w, int* h)
{
    const std::shared_ptr<MOVGrabber> mov = std::atomic_load(&player);
    if (isMovie && (!mov || mov->openFailed())) {
        // A file that cannot be played: an empty slot.
        lastFrame = tick;
        *w = 0;
        *h = 0;
        return true;
    }
    if (isMovie && mov->isOpening()) {
        // Nothing yet on a first opening; a restart keeps the last picture.
        lastFrame = tick;
        QMutexLocker lock(&bufferLock);
        *w = width;
        *h = height;
        return true;
    }
    if (isMovie && !mov->getHasVideo()) {
        // A sound-only file shows the splash, uploaded once.
        if (!splashShown && !splash.isNull()) {
            splashShown = true;
            // Read only: bits() would copy the shared picture.
            pushVideoData(30, false, reinterpret_cast<char*>(const_cast<uchar*>(splash.constBits())), splash.width(),
                          splash.height(), int(splash.sizeInBytes()));
            VideoSource::draw(tick, w, h);
        }
        lastFrame = tick;
        *w = width;
        *h = height;
        return true;
    }

    const std::shared_ptr<AVGrabber> cam = std::atomic_load(&camera);
    int gw = 0;
    int gh = 0;
    bool fresh = false;
    if (cam)
        fresh = cam->drawTexture(&gw, &gh);
    else if (mov)
        fresh = mov->drawTexture(&gw, &gh);
    if (cam && cam->lost()) {
        // A device that is gone leaves the slot empty.
        *w = 0;
        *h = 0;
        return true;
    }
    if (fresh || flushPacked) {
        int uw = 0;
        int uh = 0;
        VideoSource::draw(tick, &uw, &uh);
        flushPacked = fresh && pixelFormat >= 61;
    }
    lastFrame = tick;
    // The capture thread may be storing a frame of a new size right now.
    QMutexLocker lock(&bufferLock);
    *w = width;
    *h = height;
    return true;
}

void AVSource::afterDraw()
{
    if (isMovie)
        return;
    if (const std::shared_ptr<AVGrabber> cam = std::atomic_load(&camera))
        cam->afterDraw();
}

void AVSource::setBuffer(int flip, char* data, int w, int h, int bytes)
{
    pushVideoData(30, flip != 0, data, w, h, bytes);
}

QStringList AVSource::getCameraFormats()
{
    const std::shared_ptr<AVGrabber> cam = std::atomic_load(&camera);
    if (isMovie || !cam)
        return QStringList();
    return cameraFormatTexts(cam->getDevice().formats, 480, 20);
}

void AVSource::setFormat(QString text)
{
    if (const std::shared_ptr<AVGrabber> cam = std::atomic_load(&camera))
        cam->setFormat(text);
}

// ---- movie controls -----------------------------------------------------------

void AVSource::play_pause()
{
    const std::shared_ptr<MOVGrabber> p = std::atomic_load(&player);
    if (!isMovie || !p)
        return;
    if (p->play_pause())
        restoreAudioDelay();
}

void AVSource::play()
{
    const std::shared_ptr<MOVGrabber> p = std::atomic_load(&player);
    if (!isMovie || !p)
        return;
    p->play();
    restoreAudioDelay();
}

void AVSource::pause()
{
    const std::shared_ptr<MOVGrabber> p = std::atomic_load(&player);
    if (isMovie && p)
        p->pause();
}

void AVSource::restoreAudioDelay()
{
    // Playback starts against a ring that is empty again: build the delay anew.
    if (delayMs > 0)
        addAudioDelay(delayMs);
}

void AVSource::restartVideo()
{
    restartMovie(false);
}

void AVSource::restartMovie(bool atTheEnd)
{
    qDebug() << "restart video";
    const std::shared_ptr<MOVGrabber> p = std::atomic_load(&player);
    if (!isMovie || !p)
        return;
    if (!p->getHasAudio()) {
        p->seekVideoToZero();
        return;
    }
    // Picture and sound go back to the start on the open file and decoders.
    p->seekToZero();
    if (atTheEnd)
        return; // the end of the sound still in the ring plays out first
    // A rewind: what was read ahead is dropped, so the sound starts again at
    // once, and the delay is built anew against the empty ring.
    ring.dropUnread();
    restoreAudioDelay();
}

void AVSource::onMovieFinished()
{
    qDebug() << "MOVIE FINISHED:" << (loop ? "true" : "false");
    if (!loop) {
        emit movieFinished();
        return;
    }
    restartMovie(true);
    // The ring still holds the delay built at the start: building it once
    // more would put the sound later at every loop.
    if (const std::shared_ptr<MOVGrabber> p = std::atomic_load(&player))
        p->play_pause();
}

// ---- sound ----------------------------------------------------------------

bool AVSource::readAudioChunk(unsigned int** out)
{
    const int pending = pendingChunks;
    if (pending > 0) {
        // Building up a delay: stay silent while the ring fills.
        --pendingChunks;
        return false;
    }
    // Removing a delay: skip the chunks it built up, then go on with the
    // next one, so the source is back on time. What cannot be skipped yet
    // stays pending for the next pulls.
    while (pendingChunks < 0) {
        unsigned int* skipped = nullptr;
        if (!ring.readChunk(&skipped))
            return false;
        ++pendingChunks;
    }
    return ring.readChunk(out);
}

void AVSource::releaseAudioChunk()
{
    ring.releaseChunk();
}

void AVSource::setAudioBuffer(char* data, int bytes)
{
    if (!data || bytes < 4)
        return;
    ring.write(reinterpret_cast<const unsigned int*>(data), bytes / 4);
}

bool AVSource::getHasAudio()
{
    if (const std::shared_ptr<AVGrabber> cam = std::atomic_load(&camera))
        return cam->getHasAudio();
    // A file still opening on a slow path may well have sound: the engine
    // then lists it for the mix, and an empty ring costs nothing.
    if (const std::shared_ptr<MOVGrabber> p = std::atomic_load(&player))
        return p->getHasAudio() || p->isOpening();
    return false;
}

bool AVSource::addAudioDelay(int ms)
{
    if (pendingChunks != 0) {
        qDebug() << "skip add delay - other are working";
        return false;
    }
    if (ms == 0)
        ms = delayMs > 0 ? -delayMs : 0;
    const int chunks = static_cast<int>(static_cast<float>(ms / 20.0));
    // Only this thread starts a change, and only from 0; the mix thread moves
    // the count back to 0.
    int expected = 0;
    if (!pendingChunks.compare_exchange_strong(expected, chunks)) {
        qDebug() << "skip add delay - other are working";
        return false;
    }
    delayMs = ms;
    return true;
}

// ---- IAudioSource accessors ---------------------------------------------

QString AVSource::getTitle() { return title; }
void AVSource::mute() { muted = true; }
void AVSource::unmute() { muted = false; }
bool AVSource::isMuted() { return muted; }
void AVSource::setVolume(double v) { volume = v; }
double AVSource::getVolume() { return muted ? 0.0 : volume.load(); }
void AVSource::getAudioLevels(double*) {}
float AVSource::getLevel() { return level; }
void AVSource::setLevel(float l) { level = l; }
bool AVSource::getAudioPreviewMode() { return previewMode; }
void AVSource::setAudioPreviewMode(bool on) { previewMode = on; }

MadeSource AVSource::make(const QString& type, const QString& name)
{
    AVSource* src = new AVSource(type, name);
    MadeSource made;
    made.object = src;
    made.video = src;
    made.av = src;
    made.audio = src;
    made.hasAudio = src->getHasAudio();
    return made;
}

QMetaObject::Connection AVSource::whenMovieFinished(QObject* context, std::function<void()> f)
{
    return connect(this, &AVSource::movieFinished, context, std::move(f));
}
