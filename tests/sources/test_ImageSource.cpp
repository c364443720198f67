/*
 * Checks still pictures and the slide manager that steps through a folder of them. setFile only
 * notes a new picture; the next draw takes it up and starts a fade, so the tests draw frame by
 * frame and read the framebuffer back to see the mix. Size fitting and row stepping are tested as
 * plain functions with tables. The slide tests work on a temporary folder and end with the two
 * parts joined: the source creates the slide window through a static factory function, and the
 * window's steps set the source's file.
 */
#include "core/FilterSet.h"
#include "core/TransitionsManager.h"
#include "overlays/SlidesSetup.h"
#include "sources/ImageSource.h"
#include "tests/support/EventWait.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/TestEnv.h"

#include "ui_SlidesSetup.h"

#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QOpenGLFramebufferObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

TEST(ImageFit, PicturesAreScaledKeepingTheirShapeAndCentred)
{
    // The smaller of the two scale factors wins, and small pictures are enlarged too. 4000 x 1000
    // is scaled by 0.48 to 1920 x 480, leaving (1080 - 480) / 2 = 300 above it. A 3 x 2 picture is
    // scaled by 540 to 1620 x 1080 and starts at x 150. An empty picture gives an empty rectangle,
    // so nothing is divided by its zero size.
    struct Case
    {
        QSize image, area;
        QRect expected;
    } cases[] = {
        {{4000, 1000}, {1920, 1080}, {0, 300, 1920, 480}},
        {{1000, 1000}, {1920, 1080}, {420, 0, 1080, 1080}},
        {{1920, 1080}, {1920, 1080}, {0, 0, 1920, 1080}},
        {{100, 50}, {1080, 1080}, {0, 270, 1080, 540}},
        {{3, 2}, {1920, 1080}, {150, 0, 1620, 1080}},
        {{1921, 1080}, {1920, 1080}, {0, 0, 1920, 1079}}, // offset 0.5 truncated
        {{0, 0}, {1920, 1080}, QRect()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageSource::fitRect(c.image, c.area), c.expected) << c.image.width() << "x" << c.image.height();
}

namespace {
// 16:9, so that it fills the whole work area.
QString writePicture(const QString& path, QColor colour, QSize size = QSize(160, 90))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    // Everything but PNG is written as JPEG, so names ending in JPG or jpeg work alike. Tests that
    // compare colours use PNG, which keeps them exact.
    const QByteArray format = QFileInfo(path).suffix().toUpper() == "PNG" ? "PNG" : "JPG";
    EXPECT_TRUE(image.save(path, format.constData(), 100)) << path.toStdString();
    return path;
}

class ImageSourceTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        filters.reset(new FilterSet);
        FilterSet::setCurrent(filters.get());
        ASSERT_TRUE(dir.isValid());
        red = writePicture(dir.filePath("red.png"), QColor(255, 0, 0));
        blue = writePicture(dir.filePath("blue.png"), QColor(0, 0, 255));
        green = writePicture(dir.filePath("green.png"), QColor(0, 255, 0));
    }
    void TearDown() override
    {
        FilterSet::setCurrent(nullptr);
        filters.reset();
        GLTest::TearDown();
    }
    bool draw(ImageSource& source)
    {
        int w = 0, h = 0;
        const bool ok = source.draw(tick++, &w, &h);
        // The output has the full work area's size on every frame, whatever the picture's own size
        // or the state of the fade.
        EXPECT_EQ(QSize(w, h), QSize(1920, 1080));
        return ok;
    }
    // Draws until the fade has ended; the number of frames drawn.
    int drawFade(ImageSource& source, QList<float>* progress = nullptr)
    {
        // The limit of 100 ends the loop if a fade never finishes, and the wrong count then shows
        // up in the test.
        int frames = 0;
        // The first draw takes up a picture set since the last one.
        while ((frames == 0 || source.fadeLeft() >= 0) && frames < 100) {
            draw(source);
            // Values are appended, so a caller that has already drawn part of the fade gets one
            // continuous list.
            if (progress)
                *progress << source.lastProgress();
            ++frames;
        }
        return frames;
    }
    QImage picture(ImageSource& source) { return gl->readTarget(source.pictureFramebuffer()); }

    std::unique_ptr<FilterSet> filters;
    QTemporaryDir dir;
    QString red, blue, green;
    unsigned tick = 0;
};
} // namespace

TEST_F(ImageSourceTest, ANewPictureCrossFadesOver26FramesThroughTheMask)
{
    ImageSource source;
    source.setFile(red);
    // Progress goes from 0 to 1 in steps of 0.04, and with both ends included that makes 26
    // frames.
    EXPECT_EQ(drawFade(source), 26);
    EXPECT_TRUE(pixelNear(picture(source), 960, 540, QColor(255, 0, 0, 255), 2));
    EXPECT_TRUE(draw(source)) << "idle frames keep the picture";
    // -1 is the value for "no fade running", which is also what ends the loop in drawFade.
    EXPECT_EQ(source.fadeLeft(), -1);

    source.setFile(blue);
    QList<float> progress;
    const QImage mask = TransitionsManager::instance()->mask("Fade.jpg");
    ASSERT_FALSE(mask.isNull());
    // Thirteen frames have progress 0, 0.04 and so on up to 0.48, so the picture is read while
    // both colours are still present.
    for (int i = 0; i < 13; ++i) {
        draw(source);
        progress << source.lastProgress();
    }
    // Half way: each pixel mixes by its mask value plus the progress.
    const QImage half = picture(source);
    for (QPoint p : {QPoint(10, 10), QPoint(960, 540), QPoint(1900, 1000)}) {
        // The share of the new picture is limited to 1. Where the mask is black it is 0.48, giving
        // red 133 and blue 122; where the mask is above 0.52 the pixel is already fully blue.
        const float cB = std::min(1.0f, qRed(mask.pixel(p)) / 255.0f + progress.last());
        EXPECT_TRUE(pixelNear(half, p.x(), p.y(), QColor(int(255 * (1 - cB) + 0.5f), 0, int(255 * cB + 0.5f)), 4));
    }
    // Draws the 13 frames that remain, so the list holds the whole fade of 26 values.
    drawFade(source, &progress);
    ASSERT_EQ(progress.size(), 26);
    for (int i = 0; i < 26; ++i)
        EXPECT_NEAR(progress[i], i * 0.04f, 1e-5f) << i;
    EXPECT_TRUE(pixelNear(picture(source), 960, 540, QColor(0, 0, 255, 255), 2));
}

TEST_F(ImageSourceTest, TwoPicturesBetweenFramesUploadOnlyTheSecond)
{
    ImageSource source;
    source.setFile(red);
    drawFade(source);
    const int shown = source.picturesShown();
    // Without a fade, one draw is enough to show the new picture completely.
    source.setTransition("None"); // the change is a cut
    source.setFile(green);
    source.setFile(blue);
    draw(source);
    // The green picture was replaced before any draw could take it up, so the counter rises by one
    // and not by two.
    EXPECT_EQ(source.picturesShown(), shown + 1);
    EXPECT_TRUE(pixelNear(picture(source), 960, 540, QColor(0, 0, 255, 255), 2));
}

TEST_F(ImageSourceTest, APictureIsFittedMirroredOnTransparencyAndAnUnreadableFileIsTransparent)
{
    ImageSource source;
    // Top half white, bottom half black, 4:1 into 16:9: 1920 x 480 at y 300.
    QImage image(400, 100, QImage::Format_RGB32);
    // Two different halves make a picture that was not mirrored visible, which a single colour
    // would not.
    image.fill(Qt::white);
    for (int y = 50; y < 100; ++y)
        for (int x = 0; x < 400; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    const QString path = dir.filePath("wide.png");
    ASSERT_TRUE(image.save(path, "PNG"));
    // Connected before setFile, because the signal is expected by the time that call returns. It
    // carries the file name without folder and suffix.
    QSignalSpy names(&source, &ImageSource::newFile);
    source.setFile(path);
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0][0].toString(), "wide");
    drawFade(source);
    const QImage shown = picture(source); // GL rows: row 0 is the bottom
    EXPECT_EQ(qAlpha(shown.pixel(960, 100)), 0) << "outside the picture: transparent";
    EXPECT_EQ(qAlpha(shown.pixel(960, 1000)), 0);
    // The picture covers rows 300 to 779. Row 320 is just inside its lower edge and row 760 just
    // inside its upper edge, while 100 and 1000 above lie outside.
    EXPECT_TRUE(pixelNear(shown, 960, 320, QColor(0, 0, 0, 255), 2)) << "the picture's bottom at the GL bottom";
    EXPECT_TRUE(pixelNear(shown, 960, 760, QColor(255, 255, 255, 255), 2));

    source.setFile(dir.filePath("missing.png"));
    drawFade(source);
    // The middle was covered by the previous picture, so alpha 0 here means that the old one has
    // really faded out.
    EXPECT_EQ(qAlpha(picture(source).pixel(960, 540)), 0);
}

TEST(SlideSteps, StepsWrapAroundBothWays)
{
    // -1 stands for no current row. Going forward from it gives row 0 and going back gives the
    // last one, 2 of 3. With an empty list the result stays -1 in both directions, so no row that
    // does not exist is ever chosen.
    struct Case
    {
        int current, count;
        bool forward;
        int expected;
    } cases[] = {
        {-1, 3, true, 0}, {0, 3, true, 1}, {2, 3, true, 0}, {-1, 3, false, 2},
        {0, 3, false, 2}, {2, 3, false, 1}, {-1, 0, true, -1}, {-1, 0, false, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SlidesSetup::stepRow(c.current, c.count, c.forward), c.expected)
            << c.current << "/" << c.count << (c.forward ? " forward" : " back");
}

namespace {
class SlidesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "widgets need the X server the test harness starts";
        ASSERT_TRUE(dir.isValid());
        // The names mix upper and lower case and three suffixes, so the listing must not depend on
        // the case of the suffix.
        for (const char* name : {"b.png", "A.JPG", "c.jpeg"})
            writePicture(dir.filePath(name), Qt::gray);
        // The text file and the folder called sub.png must both stay out of the list, the second
        // one in spite of its suffix.
        QFile notes(dir.filePath("notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        QDir().mkdir(dir.filePath("sub.png"));
    }
    QTemporaryDir dir;
};
} // namespace

TEST_F(SlidesTest, TheFolderIsListedInCharacterOrderWithNoneAndFadeAmongTheEffects)
{
    SlidesSetup slides(dir.filePath("b.png"));
    QStringList names, paths;
    for (int i = 0; i < slides.form()->listWidget->count(); ++i) {
        names << slides.form()->listWidget->item(i)->text();
        paths << slides.form()->listWidget->item(i)->data(Qt::UserRole).toString();
    }
    // Capital letters come before small ones in character order, which puts A.JPG first.
    EXPECT_EQ(names, QStringList({"A.JPG", "b.png", "c.jpeg"}));
    EXPECT_EQ(paths[1], QDir(dir.path()).absoluteFilePath("b.png"));
    // The file given to the constructor only decides the folder. No row is current until the first
    // step.
    EXPECT_EQ(slides.form()->listWidget->currentRow(), -1);
    EXPECT_EQ(slides.windowTitle(), "Slide Manager");
    QComboBox* effects = slides.form()->transitionComboBox;
    EXPECT_EQ(effects->itemText(0), "None");
    EXPECT_EQ(effects->currentText(), "Fade.jpg");
    // One more than the available masks, for the "None" entry at the top.
    EXPECT_EQ(effects->count(), 1 + TransitionsManager::instance()->transitions().size());

    // Backspace takes the current entry out of the list, not off the disk.
    slides.moveToNext(true);
    // The step before it went from no row to row 0, so A.JPG is the entry that is removed.
    QTest::keyClick(&slides, Qt::Key_Backspace);
    EXPECT_EQ(slides.form()->listWidget->count(), 2);
    EXPECT_TRUE(QFile::exists(dir.filePath("A.JPG")));
}

TEST_F(SlidesTest, TheImageSourceStepsThroughTheSlidesWrappingBothWays)
{
    // The function is static and has to be set before the first switchImage, as the source uses it
    // to make its slide window.
    ImageSource::makeSlidesSetup = [](const QString& file) -> QWidget* { return new SlidesSetup(file, nullptr); };
    ImageSource source;
    source.setFile(dir.filePath("b.png"));
    const QDir d(dir.path());
    // Starting from b.png, the first "next" gives A.JPG and not c.jpeg, because the window opens
    // with no current row. After that the rows go 0, 2, 0, 1, 2, 0, 2, 1.
    struct Step
    {
        bool next;
        const char* expected;
    } steps[] = {{true, "A.JPG"}, {false, "c.jpeg"}, {true, "A.JPG"}, {true, "b.png"},
                 {true, "c.jpeg"}, {true, "A.JPG"}, {false, "c.jpeg"}, {false, "b.png"}};
    for (const Step& s : steps) {
        source.switchImage(s.next);
        EXPECT_EQ(source.getFile(), d.absoluteFilePath(s.expected)) << (s.next ? "next" : "previous");
    }
    ASSERT_TRUE(source.slidesWindow());
    // The cast holds because the function set above makes nothing but SlidesSetup windows.
    auto* slides = static_cast<SlidesSetup*>(source.slidesWindow());

    // Play steps forward on its timer; a second click stops it.
    slides->form()->spSeconds->setValue(1);
    QTest::mouseClick(slides->form()->cmdPlay, Qt::LeftButton);
    EXPECT_EQ(slides->form()->cmdPlay->text(), "Stop");
    // The steps above ended on b.png, so the first timer step after one second must reach c.jpeg.
    EXPECT_TRUE(EventWait::spinUntil([&] { return source.getFile() == d.absoluteFilePath("c.jpeg"); },
                                     TestEnv::scaledMs(5000)));
    QTest::mouseClick(slides->form()->cmdPlay, Qt::LeftButton);
    EXPECT_FALSE(slides->isPlaying());
    EXPECT_EQ(slides->form()->cmdPlay->text(), "Play");

    source.shutdown();
    // A QPointer turns null when the widget is destroyed, so it can be tested safely after the
    // window has gone.
    QPointer<QWidget> window = source.slidesWindow();
    EventWait::spinUntil([&] { return window.isNull(); }, TestEnv::scaledMs(2000));
    EXPECT_TRUE(window.isNull()) << "the slide manager goes with its source";
    // Cleared because the static function would otherwise stay set for the tests that follow.
    ImageSource::makeSlidesSetup = nullptr;
}
