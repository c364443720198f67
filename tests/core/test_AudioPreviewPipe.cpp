#include "core/AudioPreviewPipe.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

std::vector<char> counting(int bytes, int start)
{
    std::vector<char> v(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i)
        v[static_cast<size_t>(i)] = static_cast<char>(start + i);
    return v;
}

} // namespace

TEST(AudioPreviewPipe, HandsOnWholeFramesInOrderAcrossTheRingsEnd)
{
    AudioPreviewPipe pipe(64, 64);
    char out[64];
    int next = 0;
    for (int round = 0; round < 20; ++round) {
        // 24 bytes in, read in an odd size: never a split frame, never out of order.
        const auto in = counting(24, round * 24);
        pipe.push(in.data(), 24);
        int got = 0;
        while (got < 24) {
            const int n = pipe.take(out, 10);
            ASSERT_GT(n, 0);
            EXPECT_EQ(n % 4, 0);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[i], static_cast<char>(next++));
            got += n;
        }
    }
    EXPECT_EQ(pipe.take(out, 64), 0); // nothing waiting: nothing read
}

TEST(AudioPreviewPipe, AStalledReaderGetsTheNewestSoundAndAFullRingDropsWhatDoesNotFit)
{
    // Room for 100 bytes; the reader keeps at most 40 queued.
    AudioPreviewPipe pipe(100, 40);
    const auto in = counting(160, 0);
    pipe.push(in.data(), 60);
    pipe.push(in.data() + 60, 60); // 40 fit, 20 dropped
    EXPECT_EQ(pipe.droppedBytes(), 20u);
    EXPECT_EQ(pipe.available(), 40);
    char out[100];
    ASSERT_EQ(pipe.take(out, 100), 40);
    // The newest 40 of the 100 kept: bytes 60..99.
    EXPECT_EQ(out[0], static_cast<char>(60));
    EXPECT_EQ(out[39], static_cast<char>(99));
}

TEST(AudioPreviewPipe, OneProducerAndOneConsumerOnTheirOwnThreads)
{
    const int capacity = 4096, total = 2000000;
    AudioPreviewPipe pipe(capacity, capacity);
    std::thread producer([&] {
        for (int sent = 0; sent < total; sent += 100) {
            // Waits for room, so that nothing is dropped and every byte must arrive.
            while (pipe.available() > capacity - 100)
                std::this_thread::yield();
            const auto in = counting(100, sent);
            pipe.push(in.data(), 100);
        }
    });
    long long read = 0;
    int wrong = 0;
    char out[300];
    while (read < total) {
        const int n = pipe.take(out, sizeof out);
        for (int i = 0; i < n; ++i)
            if (out[i] != static_cast<char>(read + i))
                wrong++;
        read += n;
        if (n == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(pipe.droppedBytes(), 0u);
}
