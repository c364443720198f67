#pragma once
#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class AudioMixInput;
class GIFReader;
class QOpenGLTexture;
class VideoSource;

// One media overlay: a movie or sound file, a still picture or an animated
// GIF laid over the whole programme with a blend code. Made, filed and freed
// by the engine; the compositor draws it while it is active. The GUI thread
// makes it and drives it (activate, deactivate, loop, blend code); the video
// worker alone makes, fills and frees its textures.
class MOSource : public QObject
{
    Q_OBJECT
public:
    enum Kind { Nothing = 0, Movie = 1, Still = 2, Gif = 3 };

    MOSource(QString type, QString file, QObject* parent = nullptr);
    // Frees the player and the pictures; the textures must be gone already
    // (releaseGL on the video worker), unless no context ever drew them.
    ~MOSource() override;

    void init(QString type, QString file);
    // Video worker: the overlay's texture for this tick; false when there is
    // nothing to draw.
    bool draw(unsigned long long time, unsigned int frame, int* width, int* height, bool* vflip);
    // Video worker, with the mixing context current: frees the textures of
    // the overlay and of its player.
    void releaseGL();

    void activate();
    void deactivate();
    void setLoop(bool loop);
    bool allowsBlendMode() const;
    // False when the file could not be opened as the type asks (the reason
    // is logged): such an overlay must not go on air.
    bool isLoaded() const { return loaded; }

    std::atomic<bool> active{false};
    bool hasAudio = false;
    bool hasPicture = false;
    unsigned textureId = 0;
    // A movie's player: its sound side, and its picture side below.
    AudioMixInput* avSource = nullptr;
    int kind = Nothing;
    std::atomic<int> blendMode{0};
    QString name;
    VideoSource* videoSource = nullptr;
    std::unique_ptr<GIFReader> gif;
    int gifWidth = -1;
    int gifHeight = -1;
    std::unique_ptr<QOpenGLTexture> gifTexture;
    std::unique_ptr<QImage> stillImage;
    int stillWidth = 0;
    int stillHeight = 0;
    std::unique_ptr<QOpenGLTexture> stillTexture;

signals:
    void onFinished();

private:
    void onMovieFinished();

    QObject* playerObject = nullptr; // owns the player
    bool loaded = false;
    bool texturesMade = false; // video worker only
    std::atomic<bool> rewindGif{false};
    std::atomic<bool> freshPictureWanted{false};
    bool atStart = true; // the player stands at the start of the file (GUI thread)
};
