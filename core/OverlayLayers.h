#pragma once
#include <QElapsedTimer>
#include <QImage>
#include <QMatrix4x4>
#include <QMutex>
#include <QOpenGLFunctions>
#include <QSize>
#include <memory>

class FilterDrawTexture;
class QOpenGLTexture;

// The four picture layers laid over the programme: lower third, scrolling
// text, the reactions overlay image and the comments image. The GUI thread
// writes requests under `mutex`; the video worker takes them at the start of
// a frame with a try-lock (a busy lock leaves them for the next frame) and
// alone owns the textures and the running state (fades, ticker position).
class OverlayLayers : protected QOpenGLFunctions
{
public:
    explicit OverlayLayers(QSize workSize);
    ~OverlayLayers();

    // ---- GUI thread ----
    // A null image hides the lower third at once.
    void setSubtitlesImage(const QImage& img, int duration, int x, int y);
    void setSubtitlesOffset(int dx, int dy);
    // False (with a log line) for speed 0 or a text picture without width:
    // the ticker could not move across the band.
    bool setScrollingText(const QImage& textImage, const QImage& backgroundImage, int repeatCount,
                          int speed, int marginLeft, int marginRight, int marginBottom);
    void setOverlayImage(const QImage& img);
    // Shows `img` until `intervalMs` after `clock` started (the last three
    // seconds fading); a null image hides the comments.
    void setCommentsImage(const QImage& img, qint64 intervalMs, QElapsedTimer clock);

    // Opacity of the comments `elapsedMs` into a showing of `intervalMs`:
    // full until the last three seconds, then falling linearly to 0.
    static float commentsOpacity(qint64 intervalMs, qint64 elapsedMs);

    // ---- video worker, mixing context current ----
    // Takes the waiting requests, if the GUI is not writing them right now.
    // `frame` is the number of the frame being composed.
    void adopt(unsigned frame);
    // Makes the textures of pictures that changed.
    void upload();
    // Draws the visible layers in order (overlay, comments, ticker, lower
    // third) and moves fades and ticker on by one frame.
    void draw(FilterDrawTexture* filter, unsigned frame);
    // Frees the textures (context current).
    void releaseGL();

    static constexpr int fadeInFrames = 10;
    static constexpr int fadeOutFrames = 10;
    static constexpr int commentsFade = 3000;

    // Worker-side state, readable by tests between frames.
    unsigned lowerThirdStart = 0;
    unsigned lowerThirdEnd = 0;
    float lowerThirdAlpha = 0;
    bool scrollRunning = false;
    float scrollPosition = -1;
    int passes = 0;

private:
    struct Requests
    {
        bool lowerThird = false; // a lower third was set or hidden
        QImage lowerThirdImage;
        int duration = 0, x = 0, y = 0;
        float offsetX = 0, offsetY = 0; // offsets given after the picture
        bool scroll = false;   // a ticker was set or stopped
        QImage textImage, ribbonImage;
        int repeatCount = 0;
        float scrollStep = 0, textScale = 1;
        QMatrix4x4 bandMatrix;
        bool overlay = false;
        QImage overlayImage;
        bool comments = false;
        QImage commentsImage;
        qint64 commentsInterval = 0;
        QElapsedTimer commentsClock;
    };

    void uploadLowerThird();
    void moveLowerThird(float dx, float dy);
    // Uploads `img` into `texture`, anew when the size differs.
    void replacePicture(std::unique_ptr<QOpenGLTexture>& texture, const QImage& img);
    void drawPicture(FilterDrawTexture* filter, GLuint texture, QSize size, float opacity,
                     QMatrix4x4* matrix = nullptr, QMatrix4x4* cropmatrix = nullptr);
    void drawTicker(FilterDrawTexture* filter);
    void drawLowerThird(FilterDrawTexture* filter, unsigned frame);

    const QSize workSize;
    QMutex mutex;
    Requests pending; // GUI side, under `mutex`
    bool glReady = false;

    // Worker side.
    QImage lowerThirdImage;
    bool lowerThirdDirty = false;
    int lowerThirdX = 0, lowerThirdY = 0;
    float lowerThirdStep = 0;
    QMatrix4x4 lowerThirdMatrix;
    float lowerThirdOffsetX = 0, lowerThirdOffsetY = 0; // offsets waiting for the upload
    std::unique_ptr<QOpenGLTexture> lowerThirdTexture;

    bool scrollDirty = false;
    QImage textImage, ribbonImage;
    std::unique_ptr<QOpenGLTexture> textTexture, ribbonTexture;
    QMatrix4x4 bandMatrix;
    float textScale = 1, scrollStep = 0;
    int repeatCount = 0;

    bool overlayVisible = false, overlayDirty = false;
    QImage overlayImage;
    std::unique_ptr<QOpenGLTexture> overlayTexture;

    bool commentsVisible = false, commentsDirty = false;
    QImage commentsImage;
    std::unique_ptr<QOpenGLTexture> commentsTexture;
    qint64 commentsInterval = 0;
    QElapsedTimer commentsClock;
};
