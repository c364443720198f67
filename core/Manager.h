#pragma once
#include "core/ClockTarget.h"
#include "core/EngineFactory.h"
#include "core/IManager.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>
#include <array>
#include <atomic>
#include <memory>

class AudioMixInput;
class AudioPreviewPipe;
class QIODevice;
class QTimer;
class Generator;
class IAudioSource;
class ICallAudioMixer;
class ILiveSession;
class IMainScene;
class INDISender;
class IRecordManager;
class QAudioOutput;
class VideoSource;

// The engine: owns the compositor, the outputs and the clocks, and is the
// factory and registry of every source.
class Manager : public QObject, public IManager, public ClockTarget
{
    Q_OBJECT
public:
    explicit Manager(QObject* parent = nullptr);
    ~Manager() override;

    // IManager
    virtual void start(int w, int h) override;
    virtual void stop() override;
    virtual void logger(char* text) override;
    virtual void logger_str(QString text) override;
    virtual QList<QString> getLogs() override;
    virtual MainScene* getMainScene() override;
    virtual QObject* addSource(QString type, QString name, QVariant info) override;
    virtual void delSource(QString name) override;
    virtual void setWorksize(int w, int h) override;
    virtual void setBackground(QString path) override;
    virtual void refreshLogo(QString file, QString position, int percent) override;
    virtual void setAudioOutput(bool on) override;
    virtual void setLiveStat(QString text) override;
    virtual QString getLiveStat() override;
    virtual void setLiveToken(QString token) override;
    virtual QString getLiveToken() override;
    virtual void startRec(QString url, int width, int height, int videoKbps, int audioKbps) override;
    virtual void stopRec() override;
    virtual bool startRTMPAir(bool ssl, QString host, int port, QString app, QString stream,
                              int width, int height, int videoKbps, int audioKbps) override;
    virtual void stopAir() override;
    virtual void getAirStat(unsigned long long* bytes, unsigned long long* frames,
                            unsigned long long* dropped = nullptr) override;
    virtual QString getRTMPState() override;
    virtual void setCommonOpenGLContext(QOpenGLContext* ctx) override;
    virtual QOpenGLContext* getCommonOpenGLContext() override;
    virtual QSize getWorksize() override;
    virtual bool isSQWorksize() override;
    virtual void emitConnectionError(QString err) override;
    virtual MOSource* addMediaOverlaySource(QString name, QString type, QString file) override;
    virtual void delMediaOverlaySource(QString name) override;
    virtual void setIgnoreOptimization(bool on) override;
    virtual EngineFigures engineFigures() override;

    // Clock entry points.
    void master_video_tick(unsigned long long time, unsigned long long extra) override;
    void master_audio_tick(char* buffer, unsigned long long time, unsigned long long extra, int bytes) override;
    void master_audio_lost(char* buffer, unsigned long long time, int bytes) override;
    void master_screen_capture_tick(unsigned long long time) override;
    void master_call_audio_tick(unsigned long long time) override;
    void master_clock_ends(int kind) override;

    bool turnNDIOutput();
    void initRecordManager();
    void removeWCapture();
    void addMediaFile(QString path);
    void addNetSource(QString address);
    void initOpenGL();

    // State read by the shell and by tests.
    bool isLive() const { return live; }
    bool isRecording() const { return recording; }
    bool isNDIOn() const { return ndiOn; }
    bool isCallOutputActive() const { return callOutputActive; }
    bool clocksStarted() const { return videoClock != nullptr; }
    QObject* findSource(const QString& name);
    int sourceCount();
    QList<AudioMixInput*> audioSourceList();
    // Warns (signal `warning`) when no source but media overlays gives sound.
    void notifyAudioExists();
    Generator* clock(int kind) const;

signals:
    void log(QString msg);
    void newAudio(IAudioSource* src);
    void delAudio(IAudioSource* src);
    void connectionError(QString err);
    // A warning for the operator (the main window shows it as a tray message).
    void warning(QString title, QString text);

protected:
    void mixVideo(unsigned long long time, unsigned long long extra);
    void mixAudio(char* buffer, unsigned long long time, unsigned long long extra, int bytes);
    // Hands `buffer` on to the outputs (the end of every audio tick).
    void sendAudio(char* buffer, unsigned long long time, unsigned long long extra, int bytes);

public:
    // Lines kept in the log list (the newest).
    static constexpr int kMaxLogLines = 5000;
    // The X display went: finishes the recording without waiting for the
    // clocks (it may run on one of them); the process ends right after.
    static void onDisplayLost();
    // How long a stop waits for the clocks to end (5 s unless set).
    void setClockStopTimeout(int ms) { clockStopMs = ms; }

private:
    // Interrupts the clocks and waits for them, at most clockStopMs in all;
    // false (and a log line per clock) when one did not end.
    bool stopClocks();
    std::array<Generator**, 4> clockSlots();
    // Moves the headphone preview from the pipe to the output (GUI thread).
    void feedPreview();
    static QString clockName(int kind);
    MadeSource addCam(QString name, QSize size);
    MadeSource addAudio(QString name);
    MadeSource make(const QString& kind, const QString& type, const QString& name, const QVariant& info);
    void registerSource(const QString& name, const MadeSource& made);
    void appendAudio(const MadeSource& made, bool announce);
    QList<MadeSource> registeredSources();
    // Takes a media overlay out of the compositor and the mix, and frees it.
    void dropMediaOverlay(const QString& name);
    // A source whose last use was released: freed after the next mix, or at
    // the engine's end when no mix runs (GUI thread).
    void retireSource(const MadeSource& made);
    // After a mix, the mixing context current: frees the GL objects of the
    // retired sources and hands them to the GUI thread (video worker).
    void releaseRetiredGL();
    // Deletes the sources whose GL objects are gone (GUI thread).
    void deleteFreedSources();

    // Registry and mix list change on the GUI thread while the clock workers
    // walk them; each has its own lock.
    QHash<QString, MadeSource> sources;
    QMutex sourcesLock;
    QList<AudioMixInput*> audioSources;
    QMutex audioLock;
    // Held by the audio tick while it mixes: a source taken off the list is
    // out of every mix once this has been taken after the removal.
    QMutex audioMixLock;
    QList<QString> logs;
    QMutex logsLock;
    // Released sources: out of the registry, waiting for the video worker
    // to free their GL objects, then for the GUI thread to delete them.
    QList<MadeSource> retiredSources;
    QList<MadeSource> freedSources;
    bool mixRunning = false; // the video worker may draw sources
    QMutex retiredLock;
    // Held by the screen capture tick while it walks its copy of the registry.
    QMutex screenTickLock;

    IMainScene* compositor = nullptr;
    MainScene* mainScene = nullptr;
    IRecordManager* recorder = nullptr;
    ILiveSession* air = nullptr;
    INDISender* ndiOutput = nullptr;
    std::atomic<bool> ndiOn{false};
    QSize worksize{-1, -1};
    std::atomic<bool> recording{false};
    std::atomic<bool> live{false};
    std::atomic<int> airWidth{0};
    std::atomic<int> airHeight{0};
    std::atomic<int> recWidth{0};
    std::atomic<int> recHeight{0};
    std::atomic<bool> stopping{false};
    int clockStopMs = 5000;
    QString liveStat;
    QString liveToken;
    Generator* videoClock = nullptr;
    Generator* audioClock = nullptr;
    Generator* screenClock = nullptr;
    Generator* callAudioClock = nullptr;
    QOpenGLContext* commonContext = nullptr;
    // Made on this thread once the clocks run, freed by the video worker at its end.
    std::atomic<QOpenGLContext*> mixContext{nullptr};
    QAudioOutput* audioOutput = nullptr;
    QIODevice* audioDevice = nullptr;
    QTimer* previewTimer = nullptr;
    std::unique_ptr<AudioPreviewPipe> previewPipe;
    bool audioOutputFlag = false;
    std::unique_ptr<ICallAudioMixer> callAudioMixer;
    std::atomic<bool> callOutputActive{false};

    // The audio tick's own storage, reused every tick (audio worker only):
    // the mix without the call guests, the headphone preview mix, and the
    // tick count that picks the metering ticks.
    int16_t without_call_buf[5000] = {};
    int16_t preview_buf[5000] = {};
    int counter = 0;
};

extern Manager* priv_manager;
