#pragma once
#include "core/AudioMixInput.h"
#include "core/EngineFactory.h"
#include "core/VideoSource.h"
#include "sources/AudioRingBuffer.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class AVGrabber;
class MOVGrabber;

// A source that can carry sound: cameras, microphones, movie and sound files,
// and the base of the DeckLink, NDI and call sources. Its producer writes the
// internal audio format into the ring; the audio tick pulls one 20 ms chunk,
// with the source's delay applied at that pull.
class AVSource : public QObject, public AudioMixInput, public VideoSource
{
    Q_OBJECT
public:
    static constexpr int kChunkFrames = AudioMixInput::kChunkFrames; // 20 ms
    // Room for the longest delay the volume strip offers (960 ms), the
    // second a movie reads ahead, and a producer that hands over a stretch
    // of several seconds at once. The storage is touched all round once
    // sound has wrapped, so every frame of room costs resident memory
    // (3.5 MB here, against 17.6 MB for the 100 s it once had).
    static constexpr int kRingFrames = 1000 * kChunkFrames; // 20 s
    // A movie's own player is its only producer: it keeps the ring at most
    // a second ahead (plus one decoded block) on top of the longest delay.
    static constexpr int kMovieRingFrames = 200 * kChunkFrames; // 4 s

    AVSource(QString type, QString name, QObject* parent = nullptr);
    ~AVSource() override;

    // The grabber's processing type of a device: 10, 20, 30 (4:2:2 capture)
    // or 0 (BGRA), from its model.
    static int detectCameraType(const QString& uniqueId);
    // A camera, microphone or movie/sound file as the engine's factory hands
    // it out (the "AVSource" maker).
    static MadeSource make(const QString& type, const QString& name);
    static int cameraTypeForModel(const QString& model);

    // VideoSource
    virtual void freeSource() override;
    virtual bool draw(unsigned tick, int* w, int* h) override;
    virtual void afterDraw() override;
    virtual void shutdown() override;
    virtual void play_pause() override;
    virtual void play() override;
    virtual void pause() override;

    // IAudioSource
    virtual bool addAudioDelay(int ms) override;
    virtual QString getTitle() override;
    virtual void mute() override;
    virtual void unmute() override;
    virtual bool isMuted() override;
    virtual void setVolume(double v) override;
    virtual double getVolume() override;
    virtual void getAudioLevels(double* levels) override;
    virtual float getLevel() override;
    virtual void setLevel(float l) override;
    virtual bool getHasAudio() override;
    bool isInUse() override { return useCount > 0; }
    virtual bool getAudioPreviewMode() override;
    virtual void setAudioPreviewMode(bool on) override;

    // The mixer's pull, on the audio mix thread: only reads the ring (a file
    // player fills it ahead from its own thread). The chunk stays valid (and
    // untouched by the producer) until releaseAudioChunk() or the next pull.
    bool readAudioChunk(unsigned int** out) override;
    void releaseAudioChunk() override;
    // Producer entry: bytes / 4 whole frames of the internal format.
    void setAudioBuffer(char* data, int bytes);

    // Camera formats ("%d x %d / %0.2f fps (%s)"); empty for files.
    QStringList getCameraFormats();
    void setFormat(QString text);
    // Movies: back to the start, dropping the sound read ahead.
    void restartVideo() override;
    QMetaObject::Connection whenMovieFinished(QObject* context, std::function<void()> f) override;
    // The player reached the end of the file.
    void onMovieFinished();
    // Pushes a BGRA frame.
    void setBuffer(int vflip, char* data, int w, int h, int bytes);
    void restoreAudioDelay();
    void initMOVGrabber();

    std::shared_ptr<AVGrabber> cameraGrabber() const;
    std::shared_ptr<MOVGrabber> moviePlayer() const;

    int getDelayMs() const { return delayMs; }
    int getPendingChunks() const { return pendingChunks; }
    int availableAudioFrames() const { return ring.getAvailable(); }
    int audioRingFrames() const { return ring.getCapacity(); }

signals:
    void movieFinished();

public:
    // Flags the mixer and the engine read; subclasses and the media overlay
    // set them.
    std::atomic<bool> fileAudio{false}; // a file player feeds the ring
    QString title;
    // (isCall, callActive, callIndex, isMediaOverlay, loop and movieHasVideo
    // come with AudioMixInput.)
    bool isMovie = false;               // type "VIDEO"
    QString filePath;

protected:
    std::atomic<bool> previewMode{false};
    std::atomic<int> delayMs{0};
    // Chunks still to withhold (> 0) or to skip (< 0) at the next pulls.
    std::atomic<int> pendingChunks{0};
    std::atomic<double> volume{1.0};
    std::atomic<float> level{-108.0f};
    std::atomic<bool> muted{false};
    QMutex lock;
    AudioRingBuffer<unsigned int> ring;

private:
    std::shared_ptr<MOVGrabber> makePlayer();
    // `atTheEnd`: a loop, whose sound in the ring plays out.
    void restartMovie(bool atTheEnd);
    void stopGrabbers();

    // Swapped on the GUI thread while the video mix uses them: read and
    // written with the atomic shared_ptr operations, so a draw in progress
    // keeps its grabber alive.
    std::shared_ptr<AVGrabber> camera;
    std::shared_ptr<MOVGrabber> player;
    QImage splash;
    bool splashShown = false;
    // A packed 4:2:2 upload shows one draw late: the draw after a new frame
    // uploads once more so the frame is not held back until the next one.
    bool flushPacked = false;
};
