// The colour filters' presets drawn by the slot's draw pass: the presets'
// rows give the output channels (a transposed matrix would give other
// colours), and the 8-bit output clamps what passes 1.
#include "core/TextureFromImage.h"
#include "sceneui/FiltersDialog.h"
#include "tests/core/FilterSetTest.h"

#include <QOpenGLTexture>
#include <memory>
#include <vector>

namespace {

// Renders a picture through the shared filter with one colour matrix into an offscreen target of
// the same size, then reads the pixels back. Each draw makes its own texture and target, while the
// filter object carries over to the next call.
class ColorFilterDraw : public FilterSetTest
{
protected:
    QImage draw(const QImage& picture, QMatrix4x4 matrix)
    {
        std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(picture, false));
        auto target = GLTestContext::makeTarget(picture.width(), picture.height());
        gl->bindTarget(target.get(), QColor(0, 0, 0, 0));
        FilterDrawTexture* f = filters->filter.get();
        f->ensure_activated();
        f->vertices = FilterDrawTexture::unitSquare;
        f->texture = tex->textureId();
        f->width = picture.width();
        f->height = picture.height();
        // The filter keeps only the address of this by-value parameter, so the pointer is cleared
        // after drawing; left set, it would dangle once draw returns.
        f->colormatrix = &matrix;
        f->draw(0);
        f->colormatrix = nullptr;
        f->deactivate();
        QImage out = gl->readPixels(picture.width(), picture.height());
        target->release();
        return out;
    }
};

} // namespace

TEST_F(ColorFilterDraw, PresetsOnWhiteAndRed)
{
    struct Case
    {
        const char* name;
        QMatrix4x4 matrix;
        QColor white;
        QColor red;
    };
    // Red shows the weight that the red input has in each output: Sepia's 100, 89, 69 are about
    // 0.39, 0.35 and 0.27 of 255. White shows each row's sum, where a sum above 1 stops at 255 and
    // Sepia's blue row gives 239, about 0.94.
    const std::vector<Case> cases = {
        {"Black-White", FiltersDialog::blackWhite(), QColor(255, 255, 255), QColor(76, 76, 76)},
        {"Sepia", FiltersDialog::sepia(), QColor(255, 255, 239), QColor(100, 89, 69)},
        {"Polaroid", FiltersDialog::polaroid(), QColor(255, 255, 255), QColor(255, 0, 0)},
        {"Vintage", FiltersDialog::vintage(), QColor(255, 255, 239), QColor(255, 0, 69)},
        {"Original", QMatrix4x4(), QColor(255, 255, 255), QColor(255, 0, 0)},
    };
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixelColor(0, 0, Qt::white);
    picture.setPixelColor(1, 0, Qt::red);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage out = draw(picture, c.matrix);
        EXPECT_TRUE(pixelNear(out, 0, 0, c.white, 1));
        EXPECT_TRUE(pixelNear(out, 1, 0, c.red, 1));
    }
}
