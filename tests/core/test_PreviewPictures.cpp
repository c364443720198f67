// The windows' pictures: how large a picture a view gets, which pictures
// reach it, and the images the compositor reads into being reused rather
// than made anew each mix while the views hold the last ones.
#include "core/PreviewPictures.h"

#include <gtest/gtest.h>

TEST(PreviewPictures, APreviewLargerThanTheLargestPictureGetsOneOfItsShapeThatFits)
{
    struct Case
    {
        QSize asked, expected;
    };
    const QSize L = PreviewPictures::kLargestPicture;
    const Case cases[] = {
        {{320, 180}, {320, 180}},                       // a scene thumbnail: as asked
        {L, L},                                         // the largest as it is
        {{L.width(), 100}, {L.width(), 100}},           // a thin strip, no side too large
        {{1920, 1080}, L},                              // a maximised programme preview
        {{1280, 1080}, {L.height() * 1280 / 1080, L.height()}}, // too tall: fits by its height
        {{3840, 100}, {L.width(), 25}},                 // very wide: keeps its shape
        {{100000, 1}, {L.width(), 1}},                  // never below a pixel
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewPictures::pictureSize(c.asked), c.expected)
            << c.asked.width() << "x" << c.asked.height();
}

TEST(PreviewPictures, TheCompositorIsAskedForTheFittedSizeAndDeliversOnlyWhatIsStillWanted)
{
    PreviewPictures pictures;
    int view = 0, other = 0;
    PreviewPictures::Want big;
    big.texture = 3;
    big.size = QSize(1920, 1080);
    pictures.want(&view, big);
    const auto wanted = pictures.wanted();
    ASSERT_EQ(wanted.size(), 1);
    EXPECT_EQ(wanted[0].second.size, PreviewPictures::kLargestPicture);

    QImage image(PreviewPictures::kLargestPicture, QImage::Format_RGB32);
    image.fill(Qt::red);
    pictures.deliver(&view, wanted[0].second, image, 7);
    PreviewPictures::Picture p = pictures.picture(&view);
    EXPECT_EQ(p.serial, 1u);
    EXPECT_EQ(p.frame, 7u);
    EXPECT_EQ(p.image.size(), PreviewPictures::kLargestPicture);

    // Made for a want the view has since changed, or for a view that went.
    PreviewPictures::Want small = big;
    small.size = QSize(320, 180);
    pictures.want(&view, small);
    pictures.deliver(&view, wanted[0].second, image, 8);
    EXPECT_EQ(pictures.picture(&view).serial, 1u);
    pictures.deliver(&other, small, image, 8);
    EXPECT_EQ(pictures.picture(&other).serial, 0u);
    // Nothing to show, or nowhere to show it: the same as forgetting.
    pictures.want(&view, PreviewPictures::Want());
    EXPECT_TRUE(pictures.wanted().isEmpty());
}

TEST(PreviewPictures, ImagesAreReusedOnceNoViewHoldsThemAndLetGoWithTheirSize)
{
    PreviewPictures pictures;
    const QSize size(64, 36);
    QImage first = pictures.takeImage(size);
    ASSERT_EQ(first.size(), size);
    EXPECT_EQ(first.format(), QImage::Format_RGB32);
    const uchar* firstBits = first.constBits();
    pictures.giveBack(first);

    // A view still holds the first: the next mix reads into another.
    QImage second = pictures.takeImage(size);
    EXPECT_NE(second.constBits(), firstBits);
    pictures.giveBack(second);
    second = QImage();

    // The view let the first go: it is read into again, without a copy.
    first = QImage();
    QImage again = pictures.takeImage(size);
    ASSERT_TRUE(again.isDetached());
    EXPECT_EQ(again.bits(), firstBits) << "a free image was not reused";
    pictures.giveBack(again);
    again = QImage();

    // However many views keep theirs, the keep stays bounded.
    std::vector<QImage> held;
    for (int i = 0; i < 3 * PreviewPictures::kImagesPerSize; ++i) {
        held.push_back(pictures.takeImage(size));
        pictures.giveBack(held.back());
    }
    EXPECT_LE(pictures.keptImages(), PreviewPictures::kImagesPerSize);

    // A size no longer read back goes with its images.
    pictures.keepImagesOf({QSize(32, 18)});
    EXPECT_EQ(pictures.keptImages(), 0);
}
