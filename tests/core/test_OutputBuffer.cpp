// Output buffers: a framebuffer per output size read back into BGRA pixel
// buffers, top row first, never writing over a picture a consumer holds.
#include "core/FilterDrawTexture.h"
#include "core/OutputBuffer.h"
#include "core/TextureFromImage.h"
#include "tests/core/FilterSetTest.h"

#include <QOpenGLTexture>
#include <memory>
#include <vector>

namespace {

class OutputBufferTest : public FilterSetTest
{
protected:
    FilterDrawTexture* filter() { return filters->filter.get(); }

    // Renders an upright picture into the output as the compositor does:
    // scaled to the output, drawn with the vertical flip.
    void render(OutputBuffer& out, const QImage& img)
    {
        std::unique_ptr<QOpenGLTexture> tex(createTextureFromImage(img, true));
        QOpenGLFunctions* f = gl->gl();
        f->glBindFramebuffer(GL_FRAMEBUFFER, out.framebuffer());
        f->glViewport(-out.width(), -out.height(), 2 * out.width(), 2 * out.height());
        f->glClearColor(0.5f, 0.5f, 0.5f, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
        filter()->ensure_activated();
        filter()->vertices = FilterDrawTexture::unitSquare;
        filter()->texture = tex->textureId();
        filter()->width = img.width();
        filter()->height = img.height();
        filter()->vflip = true;
        filter()->draw(0);
        f->glBindFramebuffer(GL_FRAMEBUFFER, gl->context()->defaultFramebufferObject());
    }

    // Top half `top`, bottom half `bottom`.
    static QImage halves(int w, int h, QColor top, QColor bottom)
    {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(bottom);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixelColor(x, y, top);
        return img;
    }

    // The BGRA bytes at (x, y) of a buffer, y counted from the top row.
    static QColor at(PixelBuffer* b, int x, int y)
    {
        const uint8_t* p = b->baseAddress() + y * b->bytesPerRow() + x * 4;
        return QColor(p[2], p[1], p[0], p[3]);
    }
};

} // namespace

TEST_F(OutputBufferTest, SizeAndBytesPerRow)
{
    std::unique_ptr<OutputBuffer> out(createIOSurfaceAndFBO(960, 540));
    ASSERT_TRUE(out->isValid());
    render(*out, halves(16, 16, Qt::red, Qt::blue));
    PixelBuffer* b = out->readBack(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 960);
    EXPECT_EQ(b->height(), 540);
    EXPECT_EQ(b->bytesPerRow(), 3840);
}

TEST_F(OutputBufferTest, TopRowFirstInBGRA)
{
    std::unique_ptr<OutputBuffer> out(createIOSurfaceAndFBO(8, 6));
    render(*out, halves(8, 6, QColor(255, 40, 10), QColor(20, 60, 230)));
    PixelBuffer* b = out->readBack(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(at(b, 0, 0), QColor(255, 40, 10));
    EXPECT_EQ(at(b, 7, 2), QColor(255, 40, 10));
    EXPECT_EQ(at(b, 0, 3), QColor(20, 60, 230));
    EXPECT_EQ(at(b, 7, 5), QColor(20, 60, 230));
    const uint8_t* p = b->baseAddress();
    EXPECT_EQ(p[0], 10) << "blue byte first";
    EXPECT_EQ(p[2], 255);
}

TEST_F(OutputBufferTest, OutputsOfOneSizeShareOneReadBack)
{
    std::unique_ptr<OutputBuffer> out(createIOSurfaceAndFBO(8, 6));
    render(*out, halves(8, 6, Qt::red, Qt::red));
    PixelBuffer* first = out->readBack(7);
    render(*out, halves(8, 6, Qt::green, Qt::green)); // not read again this frame
    EXPECT_EQ(out->readBack(7), first);
    EXPECT_EQ(at(first, 0, 0), QColor(Qt::red));
    EXPECT_EQ(out->current(), first);
}

TEST_F(OutputBufferTest, HeldBufferIsNeverWrittenOver)
{
    std::unique_ptr<OutputBuffer> out(createIOSurfaceAndFBO(8, 6));
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::white};
    const unsigned frames = OutputBuffer::kPoolLimit + 3; // past the pool's limit
    std::vector<PixelBufferRef> held;
    for (unsigned frame = 0; frame < frames; ++frame) {
        render(*out, halves(8, 6, colours[frame % 7], colours[frame % 7]));
        PixelBuffer* b = out->readBack(frame);
        ASSERT_TRUE(b);
        EXPECT_EQ(at(b, 3, 3), colours[frame % 7]);
        held.emplace_back(b); // a consumer keeps every picture
        for (unsigned k = 0; k <= frame; ++k)
            ASSERT_EQ(at(held[k].get(), 3, 3), colours[k % 7]) << "frame " << k << " overwritten at " << frame;
    }
    EXPECT_LE(out->poolSize(), OutputBuffer::kPoolLimit) << "the pool lets go of what consumers hold";

    // Once the consumers let go, the pool reuses its buffers instead of growing.
    held.clear();
    for (unsigned frame = frames; frame < frames + 6; ++frame) {
        render(*out, halves(8, 6, colours[frame % 7], colours[frame % 7]));
        ASSERT_TRUE(out->readBack(frame));
    }
    EXPECT_LE(out->poolSize(), OutputBuffer::kPoolLimit);
}

// A live encoder keeps a queue of pictures and works on one more; a recorder
// of the same size holds the same buffers a little longer. Such consumers
// get their buffers back into the pool rather than new ones each frame (a
// 1920x1080 buffer is 8 MB: made and freed 25 times a second they scatter
// over the allocator's memory).
TEST_F(OutputBufferTest, AnEncoderQueueReusesThePoolsBuffers)
{
    struct Case
    {
        int keptByConsumer;
    };
    for (const Case c : {Case{1}, Case{3}, Case{OutputBuffer::kPoolLimit - 2}}) {
        std::unique_ptr<OutputBuffer> out(createIOSurfaceAndFBO(8, 6));
        std::vector<PixelBufferRef> queue;
        auto frame = [&](unsigned n) {
            render(*out, halves(8, 6, Qt::red, Qt::blue));
            PixelBuffer* b = out->readBack(n);
            ASSERT_TRUE(b);
            queue.emplace_back(b);
            if (int(queue.size()) > c.keptByConsumer)
                queue.erase(queue.begin());
        };
        for (unsigned n = 0; n < unsigned(OutputBuffer::kPoolLimit); ++n)
            frame(n);
        const uint64_t before = PixelBuffer::made();
        for (unsigned n = OutputBuffer::kPoolLimit; n < 100; ++n)
            frame(n);
        EXPECT_EQ(PixelBuffer::made() - before, 0u) << "consumer keeps " << c.keptByConsumer;
        EXPECT_LE(out->poolSize(), OutputBuffer::kPoolLimit);
    }
}

TEST_F(OutputBufferTest, BufferBeingReadIsNotWrittenOver)
{
    std::unique_ptr<OutputBuffer> out(createIOSurfaceAndFBO(8, 6));
    render(*out, halves(8, 6, Qt::red, Qt::red));
    PixelBuffer* reading = out->readBack(1);
    reading->lock(); // a reader without a reference of its own
    for (unsigned frame = 2; frame < 6; ++frame) {
        render(*out, halves(8, 6, Qt::green, Qt::green));
        EXPECT_NE(out->readBack(frame), reading);
    }
    EXPECT_EQ(at(reading, 0, 0), QColor(Qt::red));
    reading->unlock();
}
