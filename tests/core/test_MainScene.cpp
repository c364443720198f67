// The compositor against real GL: transitions, the redraw rule for scenes,
// a composed frame against a picture drawn on the CPU, and output pictures.
#include "core/PreviewPictures.h"
#include "tests/core/MainSceneTest.h"

#include <QJsonArray>
#include <QPainter>
#include <cmath>

namespace {

QList<bool> scenesInfo(MainScene* s)
{
    QJsonArray a;
    s->get_scenes_info(&a);
    QList<bool> out;
    for (const QJsonValue& v : a)
        out << v.toBool();
    return out;
}

} // namespace

TEST_F(MainSceneTest, NothingIsDrawnBeforeTheContextAndSurfaceExist)
{
    MainScene bare(QSize(W, H));
    int frames = 0;
    QObject::connect(&bare, &MainScene::afterDraw, [&](quint32) { frames++; });
    PixelBuffer* ndi = nullptr;
    bare.makeMix(0, false, nullptr, 0, 0, false, nullptr, 0, 0, true, &ndi, false, nullptr, 960, 540);
    bare.setMixContext(mixContext.get()); // still no surface: no background was set
    bare.makeMix(40, false, nullptr, 0, 0, false, nullptr, 0, 0, true, &ndi, false, nullptr, 960, 540);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(ndi, nullptr);
}

TEST_F(MainSceneTest, TransitionProgressFollowsTheFrameNumber)
{
    Scene* a = colourScene("a", QColor(255, 0, 0));
    Scene* b = colourScene("b", QColor(0, 0, 255));
    b->setTransition("Fade.jpg"); // an all-black mask: a plain cross-fade
    ASSERT_TRUE(b->transitionEnabled);

    scene->setActiveScene(a);
    for (int i = 0; i < 3; ++i)
        mix();
    const unsigned started = scene->frame();
    scene->setActiveScene(b);
    EXPECT_EQ(scenesInfo(scene), (QList<bool>{true, false}));

    // Frame started+k shows k/25 of the incoming scene; k = 26 shows it alone.
    struct Case { unsigned k; double blue; };
    const Case cases[] = {{1, 0.04}, {2, 0.08}, {13, 0.52}, {24, 0.96}, {25, 1.0}, {26, 1.0}, {27, 1.0}};
    unsigned k = 0;
    for (const Case& c : cases) {
        QImage out;
        while (k < c.k) {
            out = picture(mix().ndi);
            ++k;
        }
        ASSERT_EQ(scene->frame(), started + c.k);
        const QColor want(int(std::lround(255 * (1 - c.blue))), 0, int(std::lround(255 * c.blue)));
        EXPECT_TRUE(near(out.pixelColor(W / 2, H / 2), want, 4)) << "frame +" << c.k;
        // The outgoing scene is on air until the transition has ended.
        EXPECT_EQ(scenesInfo(scene), (c.k <= 25 ? QList<bool>{true, false} : QList<bool>{false, true}))
            << "frame +" << c.k;
    }
}

TEST_F(MainSceneTest, CutsAndTheBackgroundAlone)
{
    Scene* a = colourScene("a", QColor(255, 0, 0));
    Scene* b = colourScene("b", QColor(0, 255, 0));
    struct Step { Scene* active; bool byIndex; int index; QColor want; };
    const Step steps[] = {
        {nullptr, false, 0, background},      // nothing on air: the background
        {b, false, 0, QColor(0, 255, 0)},     // a cut shows at the next frame
        {nullptr, true, 0, QColor(255, 0, 0)}, // by index
        {nullptr, true, 5, QColor(255, 0, 0)}, // out of range: nothing changes
        {nullptr, false, 0, background},
    };
    for (const Step& s : steps) {
        if (s.byIndex)
            scene->setActiveSceneByIndex(s.index);
        else
            scene->setActiveScene(s.active);
        EXPECT_TRUE(near(picture(mix().ndi).pixelColor(10, 10), s.want, 3));
    }
    (void)a;
}

TEST_F(MainSceneTest, WhichScenesAreDrawn)
{
    // A scene drawn in a frame switches to the framebuffer of that frame's
    // parity, so its current texture changes from one frame to the next.
    // An idle scene is drawn on one frame in MainScene::idleSceneInterval (an
    // odd number, so two such frames never share a parity; its first one may
    // share the parity of the start's frames and go unseen).
    static_assert(MainScene::idleSceneInterval % 2 == 1, "draws must show as texture changes");
    constexpr int kFrames = 2 * MainScene::idleSceneInterval;
    constexpr int kThumbnail = -1; // 1 or 2 draws seen in kFrames
    struct Case
    {
        const char* what;
        int scenes;
        bool ignore;
        int watched; // index of a watched scene, or -1
        QList<int> drawsAfterStart; // per scene, in the kFrames frames after the first two
    };
    const Case cases[] = {
        {"two scenes: the idle one only for its thumbnail", 2, false, -1, {kFrames, kThumbnail}},
        {"two scenes, the idle one watched", 2, false, 1, {kFrames, kFrames}},
        {"three: only the one on air", 3, false, -1, {kFrames, 0, 0}},
        {"three, one watched", 3, false, 2, {kFrames, 0, kFrames}},
        {"three, optimisation ignored", 3, true, -1, {kFrames, kFrames, kFrames}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        QList<Scene*> list;
        for (int i = 0; i < c.scenes; ++i)
            list << colourScene(QString("s%1").arg(i), QColor(10 * i, 0, 0));
        scene->setIgnoreOptimization(c.ignore);
        scene->setActiveScene(list[0]);
        if (c.watched >= 0)
            list[c.watched]->raiseWatchers();

        // The first two frames draw every scene (extraFrames starts at 2).
        QList<unsigned> before;
        for (Scene* s : list)
            before << s->currentTexture;
        for (int f = 0; f < 2; ++f) {
            mix();
            for (int i = 0; i < list.size(); ++i) {
                EXPECT_NE(list[i]->currentTexture, before[i]) << "scene " << i << " frame " << f;
                before[i] = list[i]->currentTexture;
            }
        }
        QList<int> draws;
        for (int i = 0; i < list.size(); ++i)
            draws << 0;
        for (int f = 0; f < kFrames; ++f) {
            mix();
            for (int i = 0; i < list.size(); ++i) {
                draws[i] += list[i]->currentTexture != before[i] ? 1 : 0;
                before[i] = list[i]->currentTexture;
                EXPECT_EQ(list[i]->skippedByOptimization.load(), c.scenes > 2 && !c.ignore);
            }
        }
        for (int i = 0; i < list.size(); ++i) {
            if (c.drawsAfterStart[i] == kThumbnail) {
                EXPECT_GE(draws[i], 1) << "scene " << i;
                EXPECT_LE(draws[i], kFrames / MainScene::idleSceneInterval) << "scene " << i;
            } else {
                EXPECT_EQ(draws[i], c.drawsAfterStart[i]) << "scene " << i;
            }
        }
    }
}

TEST_F(MainSceneTest, SwitchingPausesTheOldScenesAndPlaysTheNewOne)
{
    // Scenes that start their movies when they go on air.
    class Movie : public StillSource
    {
    public:
        Movie() : StillSource(QImage(8, 8, QImage::Format_ARGB32)) {}
        void play() override { log += "+"; }
        void pause() override { log += "-"; }
        QString log;
    };
    QImage slotFile(W, H, QImage::Format_ARGB32);
    slotFile.fill(Qt::black);
    Movie movies[3];
    Scene* s[3];
    for (int i = 0; i < 3; ++i) {
        const QString folder = QString("m%1").arg(i);
        QDir(dir.path()).mkpath(folder);
        solidPicture(folder + "/scene.png", QSize(W, H), Qt::transparent);
        savePicture(folder + "/slot_1.png", slotFile);
        s[i] = scene->addScene(dir.filePath(folder + "/scene.png"));
        ASSERT_EQ(s[i]->sceneSlots.size(), 1);
        s[i]->mediaAutoStart = true;
        s[i]->sceneSlots[0]->type = "VIDEO";
        s[i]->sceneSlots[0]->setSource(&movies[i]);
    }
    s[1]->transitionEnabled = true;
    s[1]->transitionTexture = 0;

    struct Step { Scene* active; int frames; const char* logs[3]; };
    const Step steps[] = {
        {s[0], 1, {"+", "", ""}},
        // A transition: the scene on air pauses, the incoming one plays.
        {s[1], 1, {"+-", "+", ""}},
        // Still in the transition: both are paused, the cut plays.
        {s[2], 30, {"+--", "+-", "+"}},
        {s[1], 30, {"+--", "+-+", "+-"}},
        // The transition has ended: only the scene on air is paused.
        {nullptr, 1, {"+--", "+-+-", "+-"}},
    };
    for (const Step& st : steps) {
        scene->setActiveScene(st.active);
        for (int f = 0; f < st.frames; ++f)
            mix();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(movies[i].log, st.logs[i]) << "scene " << i;
    }
}

TEST_F(MainSceneTest, RemovedSceneIsNoLongerDrawn)
{
    QList<Scene*> list;
    for (int i = 0; i < 2; ++i)
        list << colourScene(QString("s%1").arg(i), Qt::white);
    mix();
    scene->removeScene(list[1]);
    EXPECT_EQ(scene->scenes().size(), 1);
    const unsigned kept = list[1]->currentTexture;
    mix();
    mix();
    EXPECT_EQ(list[1]->currentTexture, kept);
    freeScene(list[1]);
}

TEST_F(MainSceneTest, ComposedFrameMatchesTheCpuPicture)
{
    // One scene: a slot over the left half showing a picture whose top half
    // is green and bottom half blue; the schema picture is not drawn.
    StillSource source(greenOverBlue());
    Scene* s = leftHalfScene(&source);
    ASSERT_NE(s, nullptr);

    // A red logo, top-right, a quarter of the work height.
    scene->refreshLogo(solidPicture("logo.png", QSize(40, 20), QColor(255, 0, 0)), "top-right", 25);
    ASSERT_TRUE(scene->waitForLayerPictures(30000));

    Outputs withCall;
    withCall.call = true;
    QImage out, call;
    for (int i = 0; i < 3; ++i) {
        const Frame f = mix(withCall);
        out = picture(f.ndi);
        call = picture(f.call);
    }
    ASSERT_EQ(out.size(), QSize(W, H));
    // The scaled call picture is upright too.
    ASSERT_EQ(call.size(), QSize(960, 540));
    EXPECT_TRUE(near(call.pixelColor(240, 100), QColor(0, 200, 0), 3));
    EXPECT_TRUE(near(call.pixelColor(240, 440), QColor(0, 0, 200), 3));
    EXPECT_TRUE(near(call.pixelColor(700, 400), background, 3));

    QImage want(W, H, QImage::Format_ARGB32);
    want.fill(background);
    QPainter p(&want);
    p.fillRect(0, 0, W / 2, H / 2, QColor(0, 200, 0));
    p.fillRect(0, H / 2, W / 2, H - H / 2, QColor(0, 0, 200));
    const int logoH = H * 25 / 100, logoW = logoH * 2;
    const double logoX = (0.992 - double(logoW) / W) * W, logoTop = (1 - 0.988) * H;
    p.fillRect(QRectF(logoX, logoTop, logoW, logoH), QColor(255, 0, 0));
    p.end();

    // Compared away from edges, where filtering blends neighbours.
    int compared = 0, wrong = 0;
    for (int y = 2; y < H - 2; ++y)
        for (int x = 2; x < W - 2; ++x) {
            const QRgb c = want.pixel(x, y);
            bool flat = true;
            for (int dy = -2; dy <= 2 && flat; ++dy)
                for (int dx = -2; dx <= 2 && flat; ++dx)
                    flat = want.pixel(x + dx, y + dy) == c;
            if (!flat)
                continue;
            ++compared;
            if (!near(out.pixelColor(x, y), QColor(c), 3))
                ++wrong;
        }
    EXPECT_GT(compared, W * H / 2);
    if (wrong) {
        out.save(dir.filePath("actual.png"));
        want.save(dir.filePath("expected.png"));
    }
    EXPECT_EQ(wrong, 0) << "pictures in " << dir.path().toStdString();
}

TEST_F(MainSceneTest, SourcesAreDrawnOnTheFirstFrame)
{
    // A source counting its draws, shown by two scenes through a slot over
    // the left half; the schema pictures are not drawn.
    class CountingSource : public StillSource
    {
    public:
        using StillSource::StillSource;
        bool draw(unsigned frame, int* w, int* h) override
        {
            ++draws;
            return StillSource::draw(frame, w, h);
        }
        int draws = 0;
    };
    QImage slotFile(W, H, QImage::Format_ARGB32);
    slotFile.fill(Qt::white);
    QPainter(&slotFile).fillRect(0, 0, W / 2, H, Qt::black);
    QImage feed(64, 36, QImage::Format_ARGB32);
    feed.fill(QColor(0, 200, 0));
    CountingSource source(feed);
    Scene* shown = nullptr;
    for (const QString name : {"one", "two"}) {
        QDir(dir.path()).mkpath(name);
        solidPicture(name + "/scene.png", QSize(W, H), QColor(0, 0, 0, 0));
        savePicture(name + "/slot_1.png", slotFile);
        Scene* s = scene->addScene(dir.filePath(name + "/scene.png"));
        ASSERT_EQ(s->sceneSlots.size(), 1);
        s->showBorder = false;
        s->sceneSlots[0]->setSource(&source);
        shown = shown ? shown : s;
    }
    scene->setActiveScene(shown);

    const QImage first = picture(mix().ndi);
    EXPECT_EQ(scene->frame(), 0u);
    ASSERT_EQ(first.size(), QSize(W, H));
    EXPECT_TRUE(near(first.pixelColor(W / 4, H / 2), QColor(0, 200, 0), 3));
    EXPECT_TRUE(near(first.pixelColor(3 * W / 4, H / 2), background, 3));
    EXPECT_EQ(source.draws, 1) << "drawn once on the first frame, though two scenes show it";
    mix();
    EXPECT_EQ(source.draws, 2);
}

TEST_F(MainSceneTest, OutputPicturesBySizeAndShared)
{
    Outputs all;
    all.air = all.rec = all.ndi = all.call = true;
    all.airSize = QSize(128, 72);
    Frame f = mix(all);
    ASSERT_NE(f.air, nullptr);
    ASSERT_NE(f.rec, nullptr);
    ASSERT_NE(f.ndi, nullptr);
    ASSERT_NE(f.call, nullptr);
    EXPECT_EQ(QSize(f.air->width(), f.air->height()), QSize(128, 72));
    EXPECT_EQ(QSize(f.call->width(), f.call->height()), QSize(960, 540));
    EXPECT_EQ(QSize(f.rec->width(), f.rec->height()), QSize(W, H));
    // Outputs of one size share one picture.
    EXPECT_EQ(f.rec, f.ndi);
    // Every output shows the programme, the scaled ones too.
    for (PixelBuffer* b : {f.air, f.rec, f.call})
        EXPECT_TRUE(near(picture(b).pixelColor(b->width() / 2, b->height() / 2), background, 3));

    // Live goes off and comes back at another size: new objects of that size.
    Outputs off = all;
    off.air = false;
    mix(off);
    EXPECT_FALSE(scene->outputs().isCreated(MixOutputs::Air));
    all.airSize = QSize(W, H);
    f = mix(all);
    EXPECT_EQ(QSize(f.air->width(), f.air->height()), QSize(W, H));
    EXPECT_EQ(f.air, f.rec);

    // The recorder going off lets its objects go; NDI keeps the shared ones.
    Outputs noRec = all;
    noRec.rec = false;
    f = mix(noRec);
    EXPECT_FALSE(scene->outputs().isCreated(MixOutputs::Rec));
    EXPECT_EQ(f.rec, nullptr);
    EXPECT_EQ(f.air, f.ndi);
}

TEST_F(MainSceneTest, HeldPictureIsNotWrittenOver)
{
    Frame first = mix();
    PixelBufferRef held(first.ndi);
    const QColor before = picture(held.get()).pixelColor(5, 5);
    scene->setBackground(solidPicture("other.png", QSize(W, H), QColor(200, 10, 10)));
    ASSERT_TRUE(scene->waitForLayerPictures(30000));
    Frame second;
    for (int i = 0; i < 3; ++i)
        second = mix();
    EXPECT_NE(second.ndi, held.get());
    EXPECT_TRUE(near(picture(second.ndi).pixelColor(5, 5), QColor(200, 10, 10), 3));
    EXPECT_TRUE(near(picture(held.get()).pixelColor(5, 5), before, 0));
}

TEST_F(MainSceneTest, PreviewsAtWorkSizeShowThePicturesUpright)
{
    // A slot over the left half showing green above blue, and a red logo:
    // the programme preview has the logo, the scene's own has not.
    StillSource source(greenOverBlue());
    Scene* s = leftHalfScene(&source);
    ASSERT_NE(s, nullptr);
    scene->refreshLogo(solidPicture("logo.png", QSize(40, 20), QColor(255, 0, 0)), "top-right", 25);
    ASSERT_TRUE(scene->waitForLayerPictures(30000));
    mix();
    ASSERT_NE(s->currentTexture, 0u);

    struct View { const char* what; unsigned texture; QSize size; bool logo; };
    const View views[] = {
        {"programme", scene->programmeTexture(), QSize(W, H), true},
        {"small programme", scene->programmeTexture(), QSize(W / 2, H / 2), true},
        {"scene", s->currentTexture, QSize(W, H), false},
    };
    for (const View& v : views) {
        PreviewPictures::Want w;
        w.texture = v.texture;
        w.size = v.size;
        PreviewPictures::instance().want(&v, w);
    }
    QImage ndi;
    for (int i = 0; i < 3; ++i)
        ndi = picture(mix().ndi);
    for (const View& v : views) {
        const QImage p = PreviewPictures::instance().picture(&v).image;
        PreviewPictures::instance().forget(&v);
        ASSERT_EQ(p.size(), v.size) << v.what;
        const int w = v.size.width(), h = v.size.height();
        EXPECT_TRUE(near(p.pixelColor(w / 4, h / 4), QColor(0, 200, 0), 3)) << v.what;
        EXPECT_TRUE(near(p.pixelColor(w / 4, h * 3 / 4), QColor(0, 0, 200), 3)) << v.what;
        EXPECT_TRUE(near(p.pixelColor(w * 3 / 4, h * 3 / 4), background, 3)) << v.what;
        EXPECT_TRUE(near(p.pixelColor(w - w / 10, h / 10), v.logo ? QColor(255, 0, 0) : background, 3)) << v.what;
        EXPECT_EQ(qAlpha(p.pixel(w / 4, h / 4)), 255) << v.what;
        if (v.size == QSize(W, H) && v.logo)
            EXPECT_EQ(p.convertToFormat(QImage::Format_RGB32), ndi.convertToFormat(QImage::Format_RGB32))
                << "the programme preview is the programme";
    }
}
