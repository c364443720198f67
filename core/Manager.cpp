#include "core/Manager.h"
#include "core/AudioFormat.h"
#include "core/AudioMixInput.h"
#include "core/AudioPreviewPipe.h"
#include "core/Generator.h"
#include "core/Worker.h"
#include "platform/DisplayLossGuard.h"
#include "core/IAudioSource.h"
#include "core/ICallAudioMixer.h"
#include "core/ILiveSession.h"
#include "core/IMainScene.h"
#include "core/INDISender.h"
#include "core/IRecordManager.h"
#include "core/MOSource.h"
#include "core/MainScene.h"
#include "core/SourceNames.h"
#include "core/VideoSource.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>

IManager* global_manager = nullptr;
Manager* priv_manager = nullptr;

void app_logger(char* text)
{
    if (global_manager)
        global_manager->logger(text);
}

Manager::Manager(QObject* parent) : QObject(parent)
{
    priv_manager = this;
    if (EngineFactory::makeLiveSession)
        air = EngineFactory::makeLiveSession();
    if (EngineFactory::makeCallAudioMixer)
        callAudioMixer.reset(EngineFactory::makeCallAudioMixer());
}

// The engine's end, in this order:
// 1. The clocks end, each after the tick in progress; on its way out the
//    video worker frees the GL objects of the mixes and the mixing context
//    (master_clock_ends), as only that thread may.
// 2. The recording is finished; the recorder, the NDI sender and the live
//    session go (they may hold pictures of the compositor, counted).
// 3. The compositor; its scenes' slots give their sources back.
// 4. The released sources, then those still registered (shut down first);
//    the preview output is stopped and kept (see below).
// A source released while the clocks run is freed after the next mix: its GL
// objects by the video worker, the object itself on the GUI thread.
// stop() does step 1, finishes the recording and stops the preview; the
// parts themselves go here, as the windows may reach them until then.
Manager::~Manager()
{
    // However long a stuck tick takes (the stop has logged it).
    if (!stopClocks())
        for (Generator** g : clockSlots())
            if (*g)
                (*g)->wait();
    for (Generator** g : clockSlots()) {
        delete *g;
        *g = nullptr;
    }
    if (recording && recorder)
        stopRec();
    delete recorder;
    recorder = nullptr;
    delete ndiOutput;
    ndiOutput = nullptr;
    delete air;
    air = nullptr;
    delete compositor;
    compositor = nullptr;
    mainScene = nullptr;
    {
        QMutexLocker lock(&retiredLock);
        mixRunning = false;
        freedSources += retiredSources;
        retiredSources.clear();
    }
    deleteFreedSources();
    {
        QMutexLocker lock(&audioLock);
        audioSources.clear();
    }
    QList<MadeSource> left;
    {
        QMutexLocker lock(&sourcesLock);
        left = sources.values();
        sources.clear();
    }
    for (const MadeSource& s : left) {
        s.video->shutdown();
        delete s.object;
    }
    delete previewTimer;
    previewTimer = nullptr;
    // Stopped, but never deleted: the PulseAudio output's destructor runs
    // the event loop and was seen spinning there for ever once the window
    // that owned the engine had gone. It stays reachable for the process's
    // life instead.
    if (audioOutput) {
        if (QCoreApplication::instance())
            audioOutput->stop();
        static QList<QAudioOutput*> parkedOutputs;
        parkedOutputs.append(audioOutput);
        audioOutput = nullptr;
    }
    audioDevice = nullptr;
    if (priv_manager == this)
        priv_manager = nullptr;
}

// ---- engine life --------------------------------------------------------

void Manager::start(int w, int h)
{
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(2);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec("audio/pcm");
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (!device.isNull() && device.isFormatSupported(format)) {
        qDebug() << device.supportedSampleRates();
        // The output is written on this thread only: the audio clock pushes
        // the preview into the pipe, a timer here moves it on.
        // Deleted with the engine, while the application object exists.
        audioOutput = new QAudioOutput(device, format);
        audioDevice = audioOutput->start();
        previewPipe = std::make_unique<AudioPreviewPipe>();
        previewTimer = new QTimer(this);
        connect(previewTimer, &QTimer::timeout, this, &Manager::feedPreview);
        previewTimer->start(10);
    } else {
        qDebug() << "OUTPUT Format not supported";
    }

    if (!recorder)
        initRecordManager();
    // Parts installed after the engine was made (as the recorder).
    if (!callAudioMixer && EngineFactory::makeCallAudioMixer)
        callAudioMixer.reset(EngineFactory::makeCallAudioMixer());

    worksize = QSize(w, h);
    if (EngineFactory::makeMainScene) {
        compositor = EngineFactory::makeMainScene(worksize);
        mainScene = compositor ? compositor->mainScene() : nullptr;
        // Emitted by the video worker after each mix, the context current.
        if (mainScene)
            connect(mainScene, &MainScene::afterDraw, this, [this] { releaseRetiredGL(); }, Qt::DirectConnection);
    }
    qDebug() << "MAIN THREAD:" << QThread::currentThreadId();
}

void Manager::setCommonOpenGLContext(QOpenGLContext* ctx)
{
    commonContext = ctx;
    if (videoClock)
        return; // the clocks start once

    // Losing the display mid-session ends the program with the recording finished.
    DisplayLossGuard::install(&Manager::onDisplayLost);

    videoClock = new Generator(1, 25, this, this);
    screenClock = new Generator(5, 25, this, this);
    audioClock = new Generator(0, 50, this, this);
    callAudioClock = new Generator(7, 100, this, this);

    videoClock->start(QThread::InheritPriority);
    audioClock->start(QThread::InheritPriority);
    screenClock->start(QThread::InheritPriority);
    callAudioClock->start(QThread::InheritPriority);

    auto* context = new QOpenGLContext();
    context->setShareContext(commonContext);
    if (!context->create())
        emit log("CAN'T   CREATE CONTEXT FOR MIX");
    context->moveToThread(videoClock->worker);
    mixContext = context;
    if (compositor)
        compositor->setMixContext(context);
    {
        QMutexLocker lock(&retiredLock);
        mixRunning = true;
    }

    qDebug() << "PRIORITY:" << videoClock->priority();
}

QOpenGLContext* Manager::getCommonOpenGLContext() { return commonContext; }

bool Manager::stopClocks()
{
    stopping = true;
    const QList<Generator*> clocks = {videoClock, audioClock, screenClock, callAudioClock};
    for (Generator* g : clocks)
        if (g)
            g->requestInterruption();
    // A tick takes milliseconds; a clock that has not ended after this is stuck.
    QDeadlineTimer deadline(clockStopMs);
    bool all = true;
    for (Generator* g : clocks) {
        if (!g || g->wait(deadline))
            continue;
        all = false;
        logger_str(QStringLiteral("CLOCK DID NOT STOP: %1").arg(clockName(g->kind)));
    }
    return all;
}

void Manager::onDisplayLost()
{
    Manager* m = priv_manager;
    if (!m)
        return;
    // Any thread, perhaps a clock's own: nothing here waits for the clocks.
    m->stopping = true;
    m->logger_str("DISPLAY LOST: ENGINE STOPS");
    fprintf(stderr, "DISPLAY LOST: ENGINE STOPS\n");
    m->stopRec();
}

void Manager::feedPreview()
{
    if (!audioDevice || !previewPipe)
        return;
    char block[8192];
    const int n = previewPipe->take(block, std::min<int>(sizeof block, audioOutput->bytesFree()));
    if (n > 0)
        audioDevice->write(block, n);
}

void Manager::stop()
{
    qDebug() << "MANAGER STOP";
    stopClocks();
    stopRec();
    if (previewTimer)
        previewTimer->stop();
    if (audioOutput)
        audioOutput->stop();
    audioDevice = nullptr;
    removeWCapture();
    // The compositor stays; what it was still decoding is not wanted any more.
    if (compositor)
        compositor->stopLoadingPictures();
}

MainScene* Manager::getMainScene() { return mainScene; }
QSize Manager::getWorksize() { return worksize; }
bool Manager::isSQWorksize() { return worksize.width() == worksize.height(); }
void Manager::setWorksize(int, int) {}

std::array<Generator**, 4> Manager::clockSlots()
{
    return {&videoClock, &audioClock, &screenClock, &callAudioClock};
}

QString Manager::clockName(int kind)
{
    switch (kind) {
    case 0: return QStringLiteral("audio");
    case 1: return QStringLiteral("video");
    case 5: return QStringLiteral("screen capture");
    case 7: return QStringLiteral("call audio");
    default: return QString::number(kind);
    }
}

Generator* Manager::clock(int kind) const
{
    switch (kind) {
    case 0: return audioClock;
    case 1: return videoClock;
    case 5: return screenClock;
    case 7: return callAudioClock;
    default: return nullptr;
    }
}

// ---- logging -------------------------------------------------------------

void Manager::logger(char* text)
{
    logger_str(text ? QString::fromLatin1(text) : QString(""));
}

void Manager::logger_str(QString text)
{
    QMutexLocker lock(&logsLock);
    logs.append(text);
    // The latest lines only: a long session must not grow without bound.
    while (logs.size() > kMaxLogLines)
        logs.removeFirst();
}

QList<QString> Manager::getLogs()
{
    QMutexLocker lock(&logsLock);
    return logs;
}

// ---- sources -------------------------------------------------------------

MadeSource Manager::make(const QString& kind, const QString& type, const QString& name, const QVariant& info)
{
    const EngineFactory::SourceMaker maker = EngineFactory::sourceMaker(kind);
    if (!maker) {
        qDebug() << "NO SOURCE MAKER:" << kind << type;
        return MadeSource();
    }
    MadeSource made = maker(type, name, info);
    if (made.object && !made.video) {
        qDebug() << "SOURCE WITHOUT PICTURE SIDE:" << kind;
        return MadeSource();
    }
    return made;
}

void Manager::registerSource(const QString& name, const MadeSource& made)
{
    QMutexLocker lock(&sourcesLock);
    sources.insert(name, made);
}

void Manager::appendAudio(const MadeSource& made, bool announce)
{
    AudioMixInput* input = made.mixInput();
    if (!input)
        return;
    {
        QMutexLocker lock(&audioLock);
        audioSources.append(input);
    }
    if (announce) {
        qDebug() << "emit signal: new audio";
        emit newAudio(made.audio);
    }
}

MadeSource Manager::addCam(QString name, QSize)
{
    MadeSource made;
    if (isBMDDeckLinkName(name))
        made = make("BMDSource", "CAM", name.split("#msp#").value(0), QVariant());
    else if (name.contains("#msp#NDI_SOURCE:"))
        made = make("NDISource", "CAM", name.split("#msp#NDI_SOURCE:").value(1), QVariant());
    else
        made = make("AVSource", "CAM", name, QVariant());
    if (!made.object)
        return made;
    registerSource(name, made);
    if (made.hasAudio && made.av) {
        qDebug() << "ADD AUDIO FROM CAM";
        appendAudio(made, true);
    }
    return made;
}

MadeSource Manager::addAudio(QString name)
{
    qDebug() << "ADD AUDIO" << name;
    MadeSource made = make("AVSource", "AUDIO", name, QVariant());
    if (!made.object)
        return made;
    registerSource(name, made);
    if (made.av)
        appendAudio(made, true);
    return made;
}

QObject* Manager::addSource(QString type, QString name, QVariant info)
{
    MadeSource made;
    {
        QMutexLocker lock(&sourcesLock);
        made = sources.value(name);
    }
    if (!made.object) {
        if (type == "CAM") {
            made = addCam(name, info.toSize());
        } else if (type == "AUDIO") {
            made = addAudio(name);
        } else if (type == "VIDEO") {
            qDebug() << "ADD VIDEO:" << name;
            made = make("AVSource", type, name, info);
            if (made.object) {
                registerSource(name, made);
                if (made.hasAudio && made.av) {
                    qDebug() << "ADD AUDIO FROM VIDEO FILE";
                    appendAudio(made, true);
                }
            }
        } else if (type == "IMAGE") {
            made = make("ImageSource", type, name, info);
            if (made.object)
                registerSource(name, made);
        } else if (type == "SCREEN") {
            const unsigned window = info.toUInt();
            made = make(window != 0 ? "WindowSource" : "ScreenSource", type, name, info);
            if (made.object) {
                registerSource(name, made);
                if (name.startsWith("SCREENAREA_") && EngineFactory::attachCaptureArea)
                    EngineFactory::attachCaptureArea(made);
            }
            qDebug() << "ADD SCREEN:" << name << info;
        } else if (type == "CALL") {
            made = make("CallSource", type, name, info);
            if (made.object) {
                registerSource(name, made);
                qDebug() << "ADD SOURCE CALL " << name << made.object;
                // The call panel shows the guest's volume strip itself.
                if (made.hasAudio && made.av)
                    appendAudio(made, false);
            }
        }
        if (!made.object)
            return nullptr;
    }
    made.video->setPersistentInfo(type, name, info);
    made.video->useCount++;
    return made.object;
}

void Manager::delSource(QString name)
{
    MadeSource made;
    {
        QMutexLocker lock(&sourcesLock);
        auto it = sources.find(name);
        if (it == sources.end())
            return;
        made = it.value();
        const unsigned before = made.video->useCount;
        if (before > 0)
            made.video->useCount = before - 1;
        if (before > 1)
            return;
        sources.erase(it);
    }
    if (name.startsWith("SCREENAREA_"))
        removeWCapture();
    bool listed = false;
    if (made.av) {
        QMutexLocker lock(&audioLock);
        listed = audioSources.removeOne(made.mixInput());
    }
    if (listed)
        emit delAudio(made.audio);
    made.video->shutdown();
    retireSource(made);
}

void Manager::retireSource(const MadeSource& made)
{
    // Without a mix it waits for the next freeing or the engine's end, so a
    // caller may still look at what it released until it returns to the loop.
    QMutexLocker lock(&retiredLock);
    if (mixRunning)
        retiredSources.append(made);
    else
        freedSources.append(made);
}

void Manager::releaseRetiredGL()
{
    QList<MadeSource> done;
    {
        QMutexLocker lock(&retiredLock);
        done.swap(retiredSources);
    }
    if (done.isEmpty())
        return;
    for (const MadeSource& s : done)
        s.video->releaseGLObjects();
    {
        QMutexLocker lock(&retiredLock);
        freedSources += done;
    }
    QMetaObject::invokeMethod(this, [this] { deleteFreedSources(); }, Qt::QueuedConnection);
}

void Manager::deleteFreedSources()
{
    QList<MadeSource> done;
    {
        QMutexLocker lock(&retiredLock);
        done.swap(freedSources);
    }
    if (done.isEmpty())
        return;
    // Out of the registry and the mix list already: a tick still walking its
    // copy of either has ended once its lock has been taken.
    { QMutexLocker wait(&audioMixLock); }
    { QMutexLocker wait(&screenTickLock); }
    for (const MadeSource& s : done)
        delete s.object;
}

QObject* Manager::findSource(const QString& name)
{
    QMutexLocker lock(&sourcesLock);
    return sources.value(name).object;
}

int Manager::sourceCount()
{
    QMutexLocker lock(&sourcesLock);
    return sources.size();
}

QList<AudioMixInput*> Manager::audioSourceList()
{
    QMutexLocker lock(&audioLock);
    return audioSources;
}

void Manager::notifyAudioExists()
{
    bool active = false;
    for (AudioMixInput* src : audioSourceList())
        active = active || !src->isMediaOverlay;
    if (!active)
        emit warning("WARNING", "you have not active AUDIO devices");
}

QList<MadeSource> Manager::registeredSources()
{
    QMutexLocker lock(&sourcesLock);
    return sources.values();
}

MOSource* Manager::addMediaOverlaySource(QString name, QString type, QString file)
{
    if (!mainScene) {
        logger_str("MEDIA OVERLAY: NO COMPOSITOR");
        return nullptr;
    }
    if (mainScene->mediaOverlay(name)) {
        qDebug() << "MO: DELETE BEFORE ADD" << name;
        dropMediaOverlay(name);
    }
    auto* source = new MOSource(type, file);
    if (!source->isLoaded()) {
        // Never on air half made: the slot stays empty.
        delete source;
        return nullptr;
    }
    mainScene->addMediaOverlay(name, source);
    if (source->hasAudio && source->avSource) {
        qDebug() << "ADD AUDIO FROM MEDIA OVERLAY";
        QMutexLocker lock(&audioLock);
        audioSources.append(source->avSource);
    }
    return source;
}

void Manager::delMediaOverlaySource(QString name)
{
    if (mainScene && mainScene->mediaOverlay(name))
        dropMediaOverlay(name);
}

void Manager::dropMediaOverlay(const QString& name)
{
    MOSource* overlay = mainScene->mediaOverlay(name);
    // Off air and silent; no rewind, as it is freed next.
    overlay->active = false;
    if (overlay->avSource) {
        overlay->videoSource->pause();
        {
            QMutexLocker lock(&audioLock);
            audioSources.removeOne(overlay->avSource);
        }
        // An audio tick that took the list before still mixes it: wait for it.
        QMutexLocker mixing(&audioMixLock);
    }
    mainScene->removeMediaOverlay(name);
}

void Manager::removeWCapture()
{
    if (EngineFactory::releaseCaptureArea)
        EngineFactory::releaseCaptureArea();
}

void Manager::addMediaFile(QString path) { qDebug() << "ADD MEDIA FILE" << path; }
void Manager::addNetSource(QString address) { qDebug() << "ADD NET SOURCE" << address; }

void Manager::initOpenGL()
{
    qDebug() << "OPEN GL INIT:" << parent();
    auto* ctx = new QOpenGLContext(parent());
    QSurfaceFormat format;
    format.setVersion(3, 3);
    ctx->setFormat(format);
    if (!ctx->create())
        qFatal("Cannot create the requested OpenGL context!");
    commonContext = ctx;
}

// ---- layers and switches -------------------------------------------------

void Manager::setBackground(QString path)
{
    if (compositor)
        compositor->setBackground(path);
}

void Manager::refreshLogo(QString file, QString position, int percent)
{
    if (compositor)
        compositor->refreshLogo(file, position, percent);
}

void Manager::setIgnoreOptimization(bool on)
{
    if (compositor)
        compositor->setIgnoreOptimization(on);
}

void Manager::setAudioOutput(bool on) { audioOutputFlag = on; }
void Manager::setLiveStat(QString text) { liveStat = text; }
QString Manager::getLiveStat() { return liveStat; }
void Manager::setLiveToken(QString token) { liveToken = token; }
QString Manager::getLiveToken() { return liveToken; }
void Manager::emitConnectionError(QString err)
{
    // Only the live session reports here, and only when its stream (or its
    // start) has ended: the ticks stop making live pictures.
    live = false;
    airWidth = 0;
    airHeight = 0;
    emit connectionError(err);
}

// ---- outputs -------------------------------------------------------------

void Manager::initRecordManager()
{
    if (recorder || !EngineFactory::makeRecorder)
        return;
    recorder = EngineFactory::makeRecorder();
    if (recorder)
        recorder->init(app_logger);
}

void Manager::startRec(QString url, int width, int height, int videoKbps, int audioKbps)
{
    if (!recorder) {
        logger_str("RECORDER NOT AVAILABLE");
        return;
    }
    QByteArray path = url.toLocal8Bit();
    // The compositor renders the recording's pictures at its size; a picture
    // of another size would never reach the movie.
    recWidth = width;
    recHeight = height;
    recording = recorder->startRec(path.data(), width, height, videoKbps, audioKbps);
}

void Manager::stopRec()
{
    if (!recording)
        return;
    recording = false;
    recorder->stopRec();
}

bool Manager::startRTMPAir(bool ssl, QString host, int port, QString app, QString stream,
                           int width, int height, int videoKbps, int audioKbps)
{
    // Taken on, not yet on air: the outcome is the session's status text
    // ("OK") or connectionError. Live pictures are made from now on, so the
    // first one is ready when the server confirms.
    airWidth = width;
    airHeight = height;
    live = air ? air->startAir(ssl, host, port, app, stream, width, height, videoKbps, audioKbps) : false;
    return live;
}

void Manager::stopAir()
{
    if (air)
        air->stopAir();
    airWidth = 0;
    airHeight = 0;
    live = false;
}

void Manager::getAirStat(unsigned long long* bytes, unsigned long long* frames, unsigned long long* dropped)
{
    unsigned long long b = 0, f = 0;
    if (air)
        air->getAirStat(&b, &f);
    if (bytes)
        *bytes = b;
    if (frames)
        *frames = f;
    if (dropped)
        *dropped = air ? air->droppedPictures() : 0;
}

EngineFigures Manager::engineFigures()
{
    EngineFigures f;
    if (videoClock)
        f.video = videoClock->counts();
    if (audioClock)
        f.audio = audioClock->counts();
    if (screenClock)
        f.screen = screenClock->counts();
    if (callAudioClock)
        f.callAudio = callAudioClock->counts();
    if (air)
        f.live = air->liveFigures();
    if (recorder)
        f.recording = recorder->recordFigures();
    return f;
}

QString Manager::getRTMPState()
{
    return air ? air->getRTMPState() : QString();
}

bool Manager::turnNDIOutput()
{
    if (!ndiOutput && EngineFactory::makeNDISender) {
        ndiOutput = EngineFactory::makeNDISender();
        if (ndiOutput)
            ndiOutput->init(worksize.width(), worksize.height(), 25);
    }
    ndiOn = !ndiOn;
    return ndiOn;
}

// ---- ticks ---------------------------------------------------------------

void Manager::master_video_tick(unsigned long long time, unsigned long long extra)
{
    mixVideo(time, extra);
}

void Manager::master_audio_tick(char* buffer, unsigned long long time, unsigned long long extra, int bytes)
{
    mixAudio(buffer, time, extra, bytes);
}

void Manager::master_audio_lost(char* buffer, unsigned long long time, int bytes)
{
    {
        // Each source's sound of that time goes too, so that it stays with
        // its pictures once the mix is back on time.
        QMutexLocker mixing(&audioMixLock);
        const QList<AudioMixInput*> list = audioSourceList();
        for (AudioMixInput* src : list) {
            unsigned int* chunk = nullptr;
            if (src->isInUse() && src->readAudioChunk(&chunk))
                src->releaseAudioChunk();
        }
    }
    sendAudio(buffer, time, 0, bytes);
}

void Manager::master_screen_capture_tick(unsigned long long)
{
    QMutexLocker walking(&screenTickLock);
    const QList<MadeSource> list = registeredSources();
    for (const MadeSource& s : list) {
        if (stopping)
            break;
        if (s.video->screenTick && s.video->useCount > 0)
            s.video->beforeDraw();
    }
}

void Manager::master_call_audio_tick(unsigned long long)
{
    if (callAudioMixer)
        callAudioMixer->mixAndSend();
}

void Manager::master_clock_ends(int kind)
{
    if (kind != 1)
        return;
    {
        // No mix draws a source any more: a released one goes at once.
        QMutexLocker lock(&retiredLock);
        mixRunning = false;
        freedSources += retiredSources;
        retiredSources.clear();
    }
    QMetaObject::invokeMethod(this, [this] { deleteFreedSources(); }, Qt::QueuedConnection);
    // The video worker, after its last mix: the mixing context is its own.
    if (mainScene)
        mainScene->releaseMixGL();
    if (compositor)
        compositor->setMixContext(nullptr);
    delete mixContext.exchange(nullptr);
}

void Manager::mixVideo(unsigned long long time, unsigned long long extra)
{
    // One reading of the switches decides both the drawing and the hand-off.
    const bool isLiveNow = live;
    const bool isRecordingNow = recording;
    const bool isNdiNow = ndiOn;
    const bool isCallNow = callOutputActive;

    PixelBuffer* liveBuffer = nullptr;
    PixelBuffer* recordBuffer = nullptr;
    PixelBuffer* ndiBuffer = nullptr;
    PixelBuffer* callBuffer = nullptr;
    if (compositor)
        compositor->makeMix(time, isLiveNow, &liveBuffer, airWidth, airHeight,
                            isRecordingNow, &recordBuffer, recWidth, recHeight, isNdiNow, &ndiBuffer,
                            isCallNow, &callBuffer, 960, 540);
    if (EngineFactory::afterMix)
        EngineFactory::afterMix();

    const QList<MadeSource> list = registeredSources();
    for (const MadeSource& s : list)
        s.video->afterDraw();

    if (isLiveNow && air && liveBuffer)
        air->sendVideo(liveBuffer, time);
    if (isNdiNow && ndiOutput && ndiBuffer)
        ndiOutput->sendVideoFrame(ndiBuffer);
    if (isCallNow && callBuffer && EngineFactory::sendCallVideo)
        EngineFactory::sendCallVideo(callBuffer, 960, 540);
    if (isRecordingNow && recorder && recordBuffer) {
        try {
            recorder->sendVideoBuffer(recordBuffer, time, extra);
        } catch (...) {
            qDebug() << "REC VIDEO EXCEPTION";
        }
    }
}

void Manager::mixAudio(char* buffer, unsigned long long time, unsigned long long extra, int bytes)
{
    std::fill(std::begin(without_call_buf), std::end(without_call_buf), 0);
    std::fill(std::begin(preview_buf), std::end(preview_buf), 0);

    // Levels are measured on the 5th tick and then on every 4th (80 ms).
    bool metering = false;
    if (counter == 4) {
        counter = 0;
        metering = true;
    }
    ++counter;

    // A source chunk and the scratch mixes hold one 20 ms chunk.
    const int samples = std::min(bytes / 2, AudioMixInput::kChunkFrames * 2);
    const int frames = samples / 2;
    bool callPresent = false;
    bool previewUsed = false;
    int16_t* programme = reinterpret_cast<int16_t*>(buffer);

    QMutexLocker mixing(&audioMixLock);
    const QList<AudioMixInput*> list = audioSourceList();
    for (AudioMixInput* src : list) {
        if (!src->isInUse())
            continue;
        if (src->isCall && src->callActive)
            callPresent = true;

        unsigned int* chunk = nullptr;
        if (!src->readAudioChunk(&chunk))
            continue;
        const double v = src->getVolume();
        // A muted guest still goes to the call mixer, with volume 0.
        if (src->isCall && callAudioMixer)
            callAudioMixer->writeCallInput(src->callIndex, chunk, frames, v);
        if (v < 0.1) {
            src->releaseAudioChunk();
            src->setLevel(-200.0f);
            continue;
        }

        const bool toCommon = !src->isCall;
        const bool toPreview = src->getAudioPreviewMode();
        const int16_t* in = reinterpret_cast<const int16_t*>(chunk);
        double sum = 0;
        for (int i = 0; i < samples; ++i) {
            const double s = in[i];
            programme[i] = AudioFormat::clampSample(programme[i] + s * v);
            if (toCommon)
                without_call_buf[i] = AudioFormat::clampSample(without_call_buf[i] + s * v);
            if (toPreview)
                preview_buf[i] = AudioFormat::clampSample(preview_buf[i] + s * v);
            if (metering)
                sum += s * s;
        }
        src->releaseAudioChunk();
        // The volume strips are drawn to this scale: the root of the sum over
        // the sample count, not the root of the mean.
        if (metering)
            src->setLevel(static_cast<float>(20.0 * std::log10(v * std::sqrt(sum) / samples / 32767.0)));
        if (toPreview)
            previewUsed = true;
    }
    mixing.unlock();

    if (previewUsed && previewPipe)
        previewPipe->push(reinterpret_cast<const char*>(preview_buf), samples * 2);

    sendAudio(buffer, time, extra, bytes);

    callOutputActive = callPresent;
    if (callPresent && callAudioMixer)
        callAudioMixer->writeCommonMix(reinterpret_cast<unsigned int*>(without_call_buf), frames);
}

void Manager::sendAudio(char* buffer, unsigned long long time, unsigned long long extra, int bytes)
{
    if (recording && recorder) {
        try {
            recorder->sendAudioBuffer(buffer, bytes, time, extra);
        } catch (...) {
            qDebug() << "REC AUDIO EXCEPTION";
        }
    }
    // The live session lines its sound up with its pictures by the chunk's time.
    if (live && air)
        air->sendAudio(buffer, bytes, time);
    if (ndiOn && ndiOutput)
        ndiOutput->sendAudioBuffer(buffer, bytes, time, extra);
}
