#pragma once
#include "core/SceneLayoutDocument.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QOpenGLFunctions>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class FilterCopy;
class FilterDrawTexture;
class OutputBuffer;
class QOpenGLContext;
class QOpenGLTexture;
class SceneSlot;

// One layout of the programme: a background, the slots read from the schema
// pictures and the schema picture over them, rendered once per output frame
// into one of two framebuffers (alternating, so a preview can show the last
// finished frame while the next is drawn). Made and configured on the GUI
// thread, drawn on the video worker with the mixing context current.
class Scene : public QObject, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    Scene(QSize workSize, QObject* parent);
    ~Scene() override;
    // Frees the scene's GL objects (video worker, mixing context current);
    // the next draw makes them again.
    void releaseGL();

    void setSchema(QString path);
    // False, with a log line, when the frame could not be rendered.
    bool draw(unsigned frame);
    QJsonObject saveState();
    // Needs a context of the application's share group current.
    void setTransition(QString name);
    void disableTransition();
    void onActivate(bool on);

    // Applies one scene of a layout document to this scene: options, then
    // each slot's source where `admit` lets it come back (it also gives the
    // insertion info), then a run of frames drawn whatever the optimisation.
    using SourceAdmission = std::function<bool(const SceneLayoutDocument::SlotState&, QVariant* info)>;
    void restoreState(const SceneLayoutDocument::SceneState& state, const SourceAdmission& admit);

    // A view that needs the scene drawn every frame comes and goes (0..2).
    void raiseWatchers();
    void lowerWatchers();

    // The compositor's textures every scene draws with: the programme
    // background and a work-size opaque black. Set on the video worker before
    // the scenes are drawn. `opaqueBackground`, when not 0, is a framebuffer
    // reading the background, given when it is opaque and at the work size.
    static void setBackdrop(unsigned backgroundTexture, unsigned blackTexture, unsigned opaqueBackground = 0);

    // The colours of the two-image schema's slot map, in slot-reading order.
    static QList<QRgb> g_colors;

    // Whether `texture` is one of the two the scene renders into.
    bool ownsTexture(unsigned texture) const
    {
        return texture != 0 && (texture == framebufferTextures[0] || texture == framebufferTextures[1]);
    }

    unsigned currentTexture = 0;
    unsigned currentFramebuffer = 0; // the framebuffer behind currentTexture
    unsigned transitionTexture = 0;
    bool showBorder = true;
    bool transitionEnabled = false;
    QString transition;
    bool mediaAutoStart = false;
    int schemaKind = 0; // 10 two-image schema, 20 per-slot schema
    QList<SceneSlot*> sceneSlots; // the slots in slot order, children of the scene
    std::atomic<int> extraFrames{2};
    std::atomic<int> watchers{0};
    std::atomic<bool> skippedByOptimization{false};
    const QSize workSize;
    QImage schemaImage;
    QString schema;

signals:
    void newTextures(int texture0, int texture1);

private:
    void readTwoImageSchema(const QString& path, const QString& slotMap);
    void readPerSlotSchema(const QString& path);
    SceneSlot* makeSlot(const QRectF& rect, const QImage& mask);
    bool makeFramebuffers();
    void uploadImages();
    void drawSlot(SceneSlot* slot, unsigned frame);
    void drawSchema(unsigned frame);
    // Logs `why` once per run of failures; a good frame re-arms it.
    bool failed(const char* why);

    std::unique_ptr<QOpenGLTexture> schemaTexture;
    std::unique_ptr<QOpenGLTexture> transitionMask;
    std::atomic<bool> imagesDirty{false};
    // BGRA-stored, so that copying them on is a plain copy on software GL.
    std::unique_ptr<OutputBuffer> framebuffers[2];
    QOpenGLContext* framebufferContext = nullptr; // framebuffer objects are not shared
    unsigned framebufferTextures[2] = {0, 0};
    // Quads (unit coordinates) over the parts of the schema picture that are
    // not wholly transparent: only those change the frame.
    std::vector<GLfloat> schemaQuads;
    bool glReady = false;
    FilterDrawTexture* filter = nullptr;
    FilterCopy* copier = nullptr;
    bool failureLogged = false;
};
