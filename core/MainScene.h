#pragma once
#include "core/IMainScene.h"
#include "core/MixOutputs.h"
#include "core/OverlayLayers.h"

#include <QImage>
#include <QMatrix4x4>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QObject>
#include <QOpenGLFunctions>
#include <QSize>
#include <QTimer>
#include <QVector>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

class BKGManager;
class FilterDrawTexture;
class FilterSet;
class LogoManager;
class MOSource;
class OutputBuffer;
class QJsonArray;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLTexture;
class Scene;

// The compositor. Once per video tick the engine's worker calls makeMix,
// which draws every source once, renders the scenes, composes the scene on
// air (or the transition between two scenes) into the programme, lays the
// overlay layers and the logo on top and renders the programme into the
// pictures of the outputs that are on.
//
// The GUI thread changes scenes, the active scene and the layers through
// requests kept under a lock; the worker takes them with a try-lock at the
// start of a frame (otherwise it keeps what it has), so it never waits on the
// GUI and never sees a half-written change. A slot hands over its own
// settings, each change as one whole set (SceneSlot). The scenes still listed
// at its end are freed with it.
class MainScene : public QObject, public IMainScene, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    MainScene(QSize workSize, QObject* parent = nullptr);
    ~MainScene() override;

    // IMainScene (the engine)
    MainScene* mainScene() override { return this; }
    void makeMix(unsigned long long tick,
                 bool air, PixelBuffer** airBuffer, int airWidth, int airHeight,
                 bool rec, PixelBuffer** recBuffer, int recWidth, int recHeight,
                 bool ndi, PixelBuffer** ndiBuffer,
                 bool call, PixelBuffer** callBuffer, int callWidth, int callHeight) override;
    // The first call makes the offscreen surface: GUI thread. Both return at
    // once; the pictures are decoded away from the caller and shown when ready.
    void setBackground(QString path) override;
    void refreshLogo(QString file, QString position, int percent) override;
    // Until the background and logo last chosen are decoded and in place;
    // false after timeoutMs.
    bool waitForLayerPictures(int timeoutMs);
    void stopLoadingPictures() override;
    void setIgnoreOptimization(bool on) override;
    void setMixContext(QOpenGLContext* context) override;
    // The engine's end, on the video worker after its last mix: frees what
    // the mixes made in the mixing context and forgets the context. The
    // overlays themselves go with the compositor (GUI thread).
    void releaseMixGL();

    // Scenes, GUI thread.
    Scene* addScene(QString schema);
    void removeScene(Scene* scene);
    // Takes a scene out and frees it once no mix draws it: its GL objects on
    // the video worker, the scene itself on this thread.
    void deleteScene(Scene* scene);
    void setActiveScene(Scene* scene);
    void setActiveSceneByIndex(int index);
    void get_scenes_info(QJsonArray* array);
    QList<Scene*> scenes() const { return sceneList; }

    // Media overlays, GUI thread. The compositor draws the active ones over
    // the programme in the order of their names. It owns them: removing one
    // frees it, its textures on the video worker at its next frame.
    void addMediaOverlay(const QString& name, MOSource* overlay);
    MOSource* mediaOverlay(const QString& name) const { return mediaOverlays.value(name); }
    void removeMediaOverlay(const QString& name);
    QStringList mediaOverlayNames() const { return mediaOverlays.keys(); }

    // The number of the frame composed last (worker side; tests read it
    // between frames).
    unsigned frame() const { return frameNumber; }
    unsigned programmeTexture() const;
    QSize getWorkSize() const { return workSize; }
    // The output objects (video worker, or between frames).
    const MixOutputs& outputs() const { return mixOutputs; }

    static constexpr int transitionLength = 25;
    // A scene neither shown nor watched is drawn on one mix in this many:
    // enough for its thumbnail, without a second full mix every tick.
    static constexpr int idleSceneInterval = 5;

signals:
    void newTextures(int texture0, int texture1);
    void afterDraw(quint32 frame);

public slots:
    void setSubtitlesImage(QImage img, int duration, int x, int y);
    void setSubtitlesOffset(int dx, int dy);
    // False, with a log line, when the ticker could not move (speed 0 or a
    // text picture without width).
    bool setScrollingText(QImage textImage, QImage backgroundImage, int repeatCount, int speed,
                          int marginLeft, int marginRight, int marginBottom);
    void setOverlayImage(QImage img);
    void setCommentsOverlayImage(QImage img, int durationSec);

private:
    struct ActiveRequest
    {
        Scene* scene;
        bool withTransition;
    };
    // Written by the GUI under `requestLock`.
    struct Requests
    {
        quint64 version = 0; // bumps when the list or the switch change
        QList<Scene*> scenes;
        bool ignoreOptimization = false;
        QVector<ActiveRequest> activeScene; // in the order they were made
        quint64 serial = 0;                 // of the last active-scene request
        QMap<QString, MOSource*> overlays;
        QList<MOSource*> retired;           // out of the map, for the worker to free
        QList<Scene*> retiredScenes;        // out of the list, for the worker to release
        QSet<MOSource*> adoptedOverlays;    // overlays the worker has taken
    };
    // One media overlay's picture of this frame.
    struct OverlayDraw
    {
        unsigned texture;
        int width;
        int height;
        bool vflip;
        int blendMode;
    };
    // Published by the worker under `shownLock` for the GUI's view.
    struct Shown
    {
        quint64 serial = 0;
        Scene* current = nullptr;
        Scene* next = nullptr;
    };

    bool init_opengl();
    void reportNotCurrent();
    bool notCurrentReported = false; // video worker only
    void initFirstFrame();
    void adoptRequests();
    void applyActiveRequest(const ActiveRequest& r);
    void publishShown();
    void syncActiveView();
    void drawSources();
    unsigned opaqueBackgroundReader();
    void drawScenes();
    void composeProgramme();
    void drawLogo();
    void prepareMediaOverlays(unsigned long long tick);
    void drawMediaOverlays();
    void freeOverlays(const QList<MOSource*>& overlays);
    void renderOutputs(bool air, PixelBuffer** airBuffer, int airWidth, int airHeight, bool rec,
                       PixelBuffer** recBuffer, int recWidth, int recHeight, bool ndi, PixelBuffer** ndiBuffer,
                       bool call, PixelBuffer** callBuffer, int callWidth, int callHeight);
    void onCommentsTimeout();
    void readPreviews();
    void releaseGL();
    void changeRequests(const std::function<void(Requests&)>& change);
    // Worker: releases the retired scenes no mix shows any more and hands
    // them to the GUI thread.
    void releaseRetiredScenes(bool all);
    // GUI thread: deletes the scenes the worker has released.
    void deleteReleasedScenes();

    const QSize workSize;

    // GUI side.
    QList<Scene*> sceneList;
    QMap<QString, MOSource*> mediaOverlays;
    Scene* guiCurrent = nullptr;
    Scene* guiNext = nullptr;
    quint64 requestSerial = 0;
    QMutex requestLock;
    Requests requests;
    QMutex shownLock;
    Shown shown;
    QTimer commentsTimer;

    // Made on the GUI thread, used by the worker.
    std::atomic<QOffscreenSurface*> surface{nullptr};
    std::atomic<QOpenGLContext*> context{nullptr};
    std::unique_ptr<BKGManager> background;
    std::unique_ptr<LogoManager> logo;
    OverlayLayers layers;

    // Scenes the worker has released, for the GUI thread to delete.
    QMutex releasedLock;
    QList<Scene*> releasedScenes;

    // Worker side.
    QList<Scene*> mixScenes;
    QList<Scene*> mixRetiredScenes;
    QMap<QString, MOSource*> mixOverlays;
    QVector<OverlayDraw> overlayDraws;
    quint64 adoptedVersion = 0;
    quint64 appliedSerial = 0;
    bool ignoreOptimization = false;
    Scene* currentScene = nullptr;
    Scene* nextScene = nullptr;
    int transitionStart = -1;
    bool shownDirty = false;
    unsigned frameNumber = 0;
    bool glFunctionsReady = false;
    bool packInvert = false; // the read-back can turn rows over itself
    bool glObjectsReady = false;
    bool mixGLReleased = false; // releaseMixGL has run
    std::unique_ptr<FilterSet> filters;
    FilterDrawTexture* filter = nullptr;
    std::unique_ptr<OutputBuffer> programmeFramebuffer;
    std::unique_ptr<QOpenGLTexture> blackTexture;
    unsigned backgroundTexture = 0;
    GLuint backgroundReader = 0; // framebuffer that reads the background, for copying it
    MixOutputs mixOutputs;
    QVector<Scene*> drawnScenes; // the scenes drawn this frame
    // The windows' small pictures, one target per size asked for.
    std::map<std::pair<int, int>, std::unique_ptr<OutputBuffer>> previewTargets;
    // Logo placement as last read; kept when the GUI holds the logo's lock.
    bool logoVisible = false;
    QMatrix4x4 logoMatrix;
    QSize logoSize;
};
