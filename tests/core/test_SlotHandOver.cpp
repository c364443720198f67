// Scene slots changed on the GUI thread while the engine composes on its
// video clock: every composed picture shows exactly one of the crops asked,
// and a source taken out of a slot goes back to the registry only once the
// worker has drawn it for the last time.
#include "core/Scene.h"
#include "core/SceneSlot.h"
#include "tests/support/ComposingEngine.h"
#include "tests/support/EventWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

const QSize kWork(192, 108);

// Pushes `picture` into `s` as BGRA, top row first.
void show(VideoSource* s, const QImage& picture)
{
    QImage p = picture.convertToFormat(QImage::Format_ARGB32);
    s->pushVideoData(30, true, reinterpret_cast<char*>(p.bits()), p.width(), p.height(), int(p.sizeInBytes()));
}

// The largest difference of one colour channel between two pictures.
int difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            worst = std::max({worst, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                              std::abs(qBlue(p[x]) - qBlue(q[x]))});
    }
    return worst;
}

class SlotHandOverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): OpenGL needs one; scripts/test.sh starts Xvfb";
        ASSERT_TRUE(dir.isValid());
    }

    // A scene on air whose template has `count` slots side by side, each a
    // column of the programme (one slot fills it).
    Scene* addScene(ComposingEngine& engine, int count)
    {
        QImage frame(kWork, QImage::Format_ARGB32);
        frame.fill(Qt::transparent);
        EXPECT_TRUE(frame.save(dir.filePath("scene.png")));
        const int w = kWork.width() / count;
        for (int i = 0; i < count; ++i) {
            QImage slot(kWork, QImage::Format_ARGB32);
            slot.fill(Qt::white);
            QPainter(&slot).fillRect(i * w, 0, w, kWork.height(), Qt::black);
            EXPECT_TRUE(slot.save(dir.filePath(QString("slot_%1.png").arg(i + 1))));
        }
        Scene* scene = engine.scene->addScene(dir.filePath("scene.png"));
        EXPECT_EQ(scene->sceneSlots.size(), count);
        scene->showBorder = false;
        engine.scene->setActiveScene(scene);
        return scene;
    }

    // Waits for `count` more composed pictures; the last one.
    static QImage nextPictures(ComposingEngine& engine, int count)
    {
        const int target = engine.tap->frames() + count;
        EXPECT_TRUE(EventWait::spinUntil([&] { return engine.tap->frames() >= target; }, 30000))
            << "the engine stopped composing";
        return engine.tap->last();
    }

    QTemporaryDir dir;
};

// What happened to one tracked source; kept by the test, as the registry
// frees the source itself once it is released.
struct Track
{
    std::atomic<bool> drawing{false};
    std::atomic<bool> shutDown{false};
    std::atomic<int> draws{0};
    std::atomic<int> drawnAfterShutdown{0};
    std::atomic<int> shutdownWhileDrawing{0};
    std::atomic<int> shutdowns{0};
    std::atomic<bool> freed{false};
    std::atomic<int> freedWhileDrawing{0};
    std::atomic<int> freedBeforeShutdown{0};
};

// A picture source that notes when the worker draws it and when the registry
// shuts it down and frees it. Drawing takes a while, as an upload of a large
// frame does.
class TrackedSource : public SceneTestSource
{
public:
    explicit TrackedSource(std::shared_ptr<Track> t) : t(std::move(t)) {}
    ~TrackedSource() override
    {
        if (t->drawing)
            t->freedWhileDrawing++;
        if (!t->shutDown)
            t->freedBeforeShutdown++;
        t->freed = true;
    }
    bool draw(unsigned frame, int* w, int* h) override
    {
        t->drawing = true;
        if (t->shutDown)
            t->drawnAfterShutdown++;
        QThread::msleep(3);
        const bool drawn = SceneTestSource::draw(frame, w, h);
        t->drawing = false;
        t->draws++;
        return drawn;
    }
    void shutdown() override
    {
        if (t->drawing)
            t->shutdownWhileDrawing++;
        t->shutDown = true;
        t->shutdowns++;
    }
    std::shared_ptr<Track> t;
};

} // namespace

TEST_F(SlotHandOverTest, EveryComposedPictureShowsExactlyOneCrop)
{
    LogCapture quiet; // every reset and refit writes debug lines
    ComposingEngine engine(kWork);
    Scene* scene = addScene(engine, 1);
    ASSERT_EQ(scene->sceneSlots.size(), 1);
    SceneSlot* slot = scene->sceneSlots[0];
    slot->insertSource("IMAGE", "grid.png", QVariant());
    SceneTestSource* source = engine.source("grid.png");
    ASSERT_NE(source, nullptr);
    // Sixteen cells of distinct colours: each crop shows its own part.
    QImage grid(64, 36, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            QPainter(&grid).fillRect(x * 16, y * 9, 16, 9, QColor(40 + 60 * x, 40 + 60 * y, 120 + 30 * (x ^ y)));
    show(source, grid);
    ASSERT_TRUE(engine.startComposing());
    nextPictures(engine, 3);

    // Each request alone, composed at rest: the pictures to compare with.
    const std::vector<std::function<void()>> requests = {
        [&] { slot->crop(QRectF(0, 0, 0.5, 0.5)); },
        [&] { slot->crop(QRectF(0.25, 0.25, 0.75, 0.5)); },
        [&] { slot->resetCrop(); },
        [&] { slot->crop(QRectF(0.5, 0, 0.25, 1)); },
    };
    std::vector<QImage> reference;
    for (const auto& ask : requests) {
        ask();
        nextPictures(engine, 1); // a frame begun before the request may still end
        reference.push_back(nextPictures(engine, 2));
    }
    for (size_t i = 0; i < reference.size(); ++i)
        for (size_t j = i + 1; j < reference.size(); ++j)
            ASSERT_GT(difference(reference[i], reference[j]), 30) << "requests " << i << " and " << j << " look alike";

    // At least 1000 requests, and on until 40 pictures were composed meanwhile.
    engine.tap->take();
    const int before = engine.tap->frames();
    QElapsedTimer t;
    t.start();
    int asked = 0;
    while (asked < 1000 || (engine.tap->frames() - before < 40 && t.elapsed() < 60000)) {
        requests[size_t(asked) % requests.size()]();
        ++asked;
        QThread::usleep(50);
    }
    const QList<QImage> composed = engine.tap->take();
    ASSERT_GE(composed.size(), 20) << "composed " << composed.size() << " pictures while " << asked << " crops were asked";

    std::vector<int> seen(reference.size(), 0);
    int torn = 0;
    for (int n = 0; n < composed.size(); ++n) {
        int matched = -1;
        for (size_t i = 0; i < reference.size(); ++i)
            if (difference(composed[n], reference[i]) <= 2)
                matched = int(i);
        if (matched >= 0) {
            seen[size_t(matched)]++;
            continue;
        }
        if (torn++ == 0) {
            const QString out = QDir::temp().filePath(QString("zv-slot-crop-%1").arg(QCoreApplication::applicationPid()));
            QDir().mkpath(out);
            composed[n].save(out + "/torn.png");
            for (size_t i = 0; i < reference.size(); ++i)
                reference[i].save(QString("%1/request-%2.png").arg(out).arg(i));
            ADD_FAILURE() << "picture " << n << " matches no single crop; saved in " << out.toStdString();
        }
    }
    EXPECT_EQ(torn, 0) << "of " << composed.size() << " pictures";
    int kinds = 0;
    for (int s : seen)
        kinds += s > 0;
    EXPECT_GE(kinds, 2) << "the crops changed while composing";
}

TEST_F(SlotHandOverTest, SourcesTakenOutWhileComposingAreShutDownAndFreedOnlyAfterTheirLastDraw)
{
    LogCapture quiet;
    ComposingEngine engine(kWork);
    std::vector<std::shared_ptr<Track>> made;
    engine.make = [&](const QString&, const QString&) {
        made.push_back(std::make_shared<Track>());
        auto* s = new TrackedSource(made.back());
        QImage picture(32, 18, QImage::Format_ARGB32);
        picture.fill(QColor(20 * int(made.size() % 12), 90, 200));
        show(s, picture);
        return s;
    };
    Scene* scene = addScene(engine, 3);
    ASSERT_EQ(scene->sceneSlots.size(), 3);
    for (int k = 0; k < 3; ++k)
        scene->sceneSlots[k]->insertSource("IMAGE", QString("start-%1.png").arg(k), QVariant());
    ASSERT_TRUE(engine.startComposing());
    nextPictures(engine, 3);

    // Removals and replacements at odd moments of the frame, with the GUI's
    // event loop running between them.
    const int framesBefore = engine.tap->frames();
    int removed = 0;
    for (int i = 0; i < 150; ++i) {
        SceneSlot* slot = scene->sceneSlots[i % 3];
        if (!slot->source()) {
            slot->insertSource("IMAGE", QString("pic-%1.png").arg(i), QVariant());
        } else if (i % 2) {
            slot->deleteSource();
            ++removed;
        } else {
            slot->insertSource("IMAGE", QString("pic-%1.png").arg(i), QVariant()); // replaces it
            ++removed;
        }
        QCoreApplication::processEvents();
        // Most sources live about a frame.
        QThread::usleep(1000 + 6000 * (i % 7));
    }
    const int framesDuring = engine.tap->frames() - framesBefore;
    for (SceneSlot* slot : scene->sceneSlots) {
        if (slot->source()) {
            slot->deleteSource();
            ++removed;
        }
    }
    ASSERT_EQ(removed, int(made.size()));

    // Every source goes back once the worker has passed it, and is freed
    // after that, while the engine composes on.
    auto shutDown = [&] {
        int n = 0;
        for (const auto& t : made)
            n += t->shutdowns;
        return n;
    };
    auto freed = [&] {
        int n = 0;
        for (const auto& t : made)
            n += t->freed;
        return n;
    };
    EXPECT_TRUE(EventWait::spinUntil([&] { return shutDown() == removed && freed() == removed; }, 10000))
        << shutDown() << " of " << removed << " sources shut down, " << freed() << " freed";
    nextPictures(engine, 3);
    EXPECT_GE(framesDuring, 5);
    EXPECT_EQ(engine.manager.sourceCount(), 0);
    int drawnOnce = 0;
    for (size_t i = 0; i < made.size(); ++i) {
        const Track& s = *made[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.shutdowns.load(), 1);
        EXPECT_EQ(s.shutdownWhileDrawing.load(), 0);
        EXPECT_EQ(s.drawnAfterShutdown.load(), 0);
        EXPECT_EQ(s.freedWhileDrawing.load(), 0);
        EXPECT_EQ(s.freedBeforeShutdown.load(), 0);
        drawnOnce += s.draws > 0;
    }
    EXPECT_GT(drawnOnce, int(made.size()) / 4) << "sources were drawn while they came and went";
}
