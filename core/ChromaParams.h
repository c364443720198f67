#pragma once
#include <QImage>
#include <atomic>

// A source's chroma-key settings. Written on the GUI thread, read on the
// video worker without a lock; a threshold change applies from the next frame.
struct ChromaParams
{
    // The settings panel writes these while the video worker reads them.
    std::atomic<bool> enabled{false};
    bool originalForce = false;
    std::atomic<float> smooth{0.0f};    // minimum green lead over red and over blue (0..1)
    std::atomic<float> sumSmooth{0.0f}; // green dominance above which the background shows
    int snapshotRequest = 0;
    QImage* snapshot = nullptr;
    unsigned bkgTexture = 0; // uploaded background, 0 = none
    int bkgWidth = 0;        // its size: the background is sampled at its own size
    int bkgHeight = 0;

    // Hands over a new background picture (GUI thread); a picture still
    // waiting from before is dropped.
    void setPendingBackground(const QImage& image)
    {
        delete pendingBackground.exchange(new QImage(image));
    }
    // Takes the waiting picture, if any (video worker); the caller owns it.
    QImage* takePendingBackground() { return pendingBackground.exchange(nullptr); }

    ChromaParams() = default;
    ChromaParams(const ChromaParams&) = delete;
    ChromaParams& operator=(const ChromaParams&) = delete;
    ~ChromaParams()
    {
        delete pendingBackground.load();
        delete snapshot;
    }

private:
    std::atomic<QImage*> pendingBackground{nullptr};
};
