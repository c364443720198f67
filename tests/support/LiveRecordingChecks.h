#pragma once
#include "tests/support/FFprobe.h"
#include "tests/support/TestEnv.h"

#include <QJsonObject>
#include <QList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

// What the tests expect of a recorded live stream, read by ffprobe (streams
// and packets). Header-only, like the other GoogleTest-side helpers.
namespace LiveRecordingChecks {

// H.264 at the stream size, AAC at 44100 Hz stereo.
inline void expectStreams(const QJsonObject& probe, int width, int height)
{
    const QJsonObject video = FFprobe::stream(probe, "video");
    const QJsonObject audio = FFprobe::stream(probe, "audio");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_EQ(video.value("width").toInt(), width);
    EXPECT_EQ(video.value("height").toInt(), height);
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_EQ(audio.value("sample_rate").toString(), "44100");
    EXPECT_EQ(audio.value("channels").toInt(), 2);
}

// About 25 pictures a second: mostly 40 ms apart, and over the whole stream
// no fewer than `minFps` (a busy machine may drop some; the slower sanitizer
// builds drop more, so there the floor is halved).
inline void expectPictureRate(const QList<QJsonObject>& video, double minFps)
{
    ASSERT_GE(video.size(), 2);
    std::vector<qint64> gaps;
    for (int k = 1; k < video.size(); ++k)
        gaps.push_back(FFprobe::ms(video[k], "pts_time") - FFprobe::ms(video[k - 1], "pts_time"));
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_EQ(gaps[gaps.size() / 2], 40);
    const double seconds = (FFprobe::ms(video.last(), "pts_time") - FFprobe::ms(video.first(), "pts_time")) / 1000.0;
    const double fps = (video.size() - 1) / seconds;
    EXPECT_GT(fps, TestEnv::timeScale() > 1 ? minFps / 2 : minFps);
    EXPECT_LT(fps, 25.5);
}

// Sound and pictures both from the start (the first of each within
// `startMs`, stretched in the slower sanitizer builds) and ending within
// `endMs` of each other (at a stop the last picture and the last sound
// frame can lie a few pictures apart).
inline void expectTogether(const QList<QJsonObject>& video, const QList<QJsonObject>& audio, qint64 startMs,
                           qint64 endMs = 160)
{
    ASSERT_FALSE(video.isEmpty());
    ASSERT_FALSE(audio.isEmpty());
    const qint64 firstV = FFprobe::ms(video.first(), "dts_time"), firstA = FFprobe::ms(audio.first(), "dts_time");
    const qint64 lastV = FFprobe::ms(video.last(), "dts_time"), lastA = FFprobe::ms(audio.last(), "dts_time");
    EXPECT_LE(std::max(firstV, firstA), TestEnv::scaledMs(int(startMs)));
    printf("[ figure ] last picture minus last sound frame: %lld ms\n", static_cast<long long>(lastV - lastA));
    EXPECT_LE(std::abs(lastV - lastA), endMs);
}

} // namespace LiveRecordingChecks
