/*
 * Checks the size arithmetic, zero fill and refused sizes of a reference-counted pixel buffer,
 * then how handles and nested locks count.
 */
#include "platform/PixelBuffer.h"

#include <gtest/gtest.h>

TEST(PixelBuffer, ShapeAndRows)
{
    PixelBufferRef b = PixelBufferRef::adopt(PixelBuffer::create(5, 3));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 5);
    EXPECT_EQ(b->height(), 3);
    // 5 pixels of 4 bytes; 3 such rows make the 60 below.
    EXPECT_EQ(b->bytesPerRow(), 20);
    EXPECT_EQ(b->dataSize(), 60u);
    EXPECT_EQ(b->baseAddress()[59], 0); // zeroed
    EXPECT_EQ(PixelBuffer::create(0, 3), nullptr);
    EXPECT_EQ(PixelBuffer::create(4, -1), nullptr);
}

TEST(PixelBuffer, ReferencesAndLocks)
{
    PixelBuffer* raw = PixelBuffer::create(2, 2);
    {
        PixelBufferRef a = PixelBufferRef::adopt(raw);
        // adopt() takes over the reference from create() without adding one.
        EXPECT_EQ(raw->refCount(), 1);
        {
            PixelBufferRef held(raw);
            PixelBufferRef copy = held;
            EXPECT_EQ(raw->refCount(), 3);
            // A move hands its reference on, so the count stays at 3.
            PixelBufferRef moved = std::move(copy);
            EXPECT_EQ(raw->refCount(), 3);
        }
        EXPECT_EQ(raw->refCount(), 1);
        raw->lock();
        raw->lock();
        EXPECT_TRUE(raw->isLocked());
        // Locks nest: two need two unlocks.
        raw->unlock();
        EXPECT_TRUE(raw->isLocked());
        raw->unlock();
        EXPECT_FALSE(raw->isLocked());
    }
}
