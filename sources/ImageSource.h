#pragma once
#include "core/VideoSource.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <atomic>
#include <functional>
#include <memory>

class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLTexture;
class QSurface;
class QWidget;

// A still picture (PNG, JPEG or BMP) fitted into the work size, centred on a
// transparent background; each new picture cross-fades in over 25 frames
// through the transition mask the slide manager chose ("Fade.jpg" at first).
class ImageSource : public QObject, public VideoSource
{
    Q_OBJECT
public:
    explicit ImageSource(QObject* parent = nullptr);
    ~ImageSource() override;

    bool draw(unsigned tick, int* w, int* h) override;
    void freeSource() override {}
    void shutdown() override;

    // Where a picture of `image` size lands in `area`: scaled keeping its
    // aspect ratio, centred, offsets truncated.
    static QRect fitRect(QSize image, QSize area);
    // The picture fitted into the work size, rows mirrored (bottom first).
    void drawOnArea(const QImage& image);

    void ensureSlidesSetup();
    QWidget* slidesWindow() const { return slides; }
    // Makes the slide manager for a picture (the overlays subsystem sets it);
    // it has signals changeImage(QString), changeTransition(QString) and the
    // slot moveToNext(bool).
    static std::function<QWidget*(const QString& file)> makeSlidesSetup;
    // The file dialog of "select image"; the application shell installs its
    // own. Until then the choice counts as cancelled.
    static std::function<QString(const QString& caption, const QString& dir, const QString& filter)> chooseFile;

    QString getFile() const { return file; }
    // Fade state (video worker; tests read it between frames).
    int fadeLeft() const { return fadeCounter; }
    float lastProgress() const { return progress; }
    int picturesShown() const { return shownCounter; }
    QOpenGLFramebufferObject* pictureFramebuffer() const { return framebuffer.get(); }

    static constexpr int fadeFrames = 25;

public slots:
    void showSlidesSetup();
    void setFile(QString path);
    void switchImage(bool next);
    void selectImage();
    // "None" makes the next change a cut; else the named mask of the
    // transition table.
    void setTransition(QString name);

signals:
    void newFile(QString name);

private:
    bool allocGLObjects();
    void freeGLObjects();

    QSize workSize;
    QString file;
    QPointer<QWidget> slides;

    // Handed from the GUI to the worker under bufferLock.
    QImage areaImage;
    bool newPicture = false;
    QImage maskImage;
    bool maskChanged = false;

    // Video worker only.
    std::unique_ptr<QOpenGLTexture> pictures[2];
    std::unique_ptr<QOpenGLTexture> maskTexture;
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer;
    int shownCounter = 0;
    int fadeCounter = 0;
    float progress = 0;
    std::atomic<QOpenGLContext*> glContext{nullptr};
    std::atomic<QSurface*> glSurface{nullptr};
};
