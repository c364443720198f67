// The chroma record's background hand-over between the settings panel (GUI
// thread) and the video worker: each picture is taken once at most, a
// replaced one is freed, and nothing is lost or freed twice under a race.
#include "core/ChromaParams.h"

#include <QImage>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Pictures whose pixel memory reports when the last copy lets go of it.
struct TrackedPictures
{
    std::atomic<int> made{0};
    std::atomic<int> freed{0};

    QImage make(QRgb colour)
    {
        auto* pixels = new QRgb[4];
        std::fill(pixels, pixels + 4, colour);
        ++made;
        return QImage(reinterpret_cast<uchar*>(pixels), 2, 2, QImage::Format_ARGB32, &TrackedPictures::release,
                      new std::pair<TrackedPictures*, QRgb*>(this, pixels));
    }
    static void release(void* info)
    {
        auto* owner = static_cast<std::pair<TrackedPictures*, QRgb*>*>(info);
        delete[] owner->second;
        ++owner->first->freed;
        delete owner;
    }
};

} // namespace

TEST(ChromaParams, ReplacedBackgroundIsFreedAndTheLastOneTaken)
{
    TrackedPictures pictures;
    {
        ChromaParams record;
        record.setPendingBackground(pictures.make(qRgb(255, 0, 0)));
        EXPECT_EQ(pictures.freed, 0);
        record.setPendingBackground(pictures.make(qRgb(0, 0, 255))); // the red one was never taken
        EXPECT_EQ(pictures.freed, 1);

        std::unique_ptr<QImage> taken(record.takePendingBackground());
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->pixel(0, 0), qRgb(0, 0, 255));
        EXPECT_EQ(record.takePendingBackground(), nullptr); // handed over once
        taken.reset();
        EXPECT_EQ(pictures.freed, 2);

        record.setPendingBackground(pictures.make(qRgb(0, 255, 0)));
    }
    // A picture still waiting goes with the record.
    EXPECT_EQ(pictures.freed, pictures.made.load());
}

TEST(ChromaParams, HandOverUnderARace)
{
    TrackedPictures pictures;
    constexpr int kPictures = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    QRgb lastTaken = 0;
    {
        ChromaParams record;
        // The video worker: takes whatever waits, keyed or not, as each frame does.
        std::thread worker([&] {
            while (!done.load()) {
                if (QImage* picture = record.takePendingBackground()) {
                    lastTaken = picture->pixel(0, 0);
                    ++taken;
                    delete picture;
                }
                record.enabled.load();
                record.smooth.load();
            }
        });
        for (int i = 1; i <= kPictures; ++i) {
            record.setPendingBackground(pictures.make(qRgb(0, 0, i % 256)));
            record.enabled = (i % 2) != 0;
            record.smooth = float(i % 1000) / 1000.0f;
        }
        done = true;
        worker.join();
        if (QImage* rest = record.takePendingBackground()) {
            lastTaken = rest->pixel(0, 0);
            ++taken;
            delete rest;
        }
        EXPECT_EQ(lastTaken, qRgb(0, 0, kPictures % 256)); // the newest one always arrives
    }
    EXPECT_LE(taken.load(), kPictures);
    EXPECT_GE(taken.load(), 1);
    EXPECT_EQ(pictures.made.load(), kPictures);
    EXPECT_EQ(pictures.freed.load(), kPictures); // every picture freed exactly once
}
