// FFmpeg's log lines arrive in the program's log, whole and at mapped levels.
#include "platform/FFmpegLog.h"

#include <gtest/gtest.h>

#include <QString>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Qt's message handler is a plain function pointer without user data, so capture() needs a global
// to write to.
std::vector<std::pair<QtMsgType, QString>> seen;

void capture(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Other messages of the process are left out by the prefix.
    if (text.startsWith("FFMPEG: "))
        seen.emplace_back(type, text);
}

}

TEST(FFmpegLog, LinesArriveWholeAtMappedLevels)
{
    FFmpegLog::install();
    FFmpegLog::install(); // a second install changes nothing
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    av_log_set_level(AV_LOG_INFO);

    // Without a newline the text has to be held back; the next call completes the line and one
    // message comes out.
    av_log(nullptr, AV_LOG_ERROR, "first half, ");
    av_log(nullptr, AV_LOG_ERROR, "second half\n");
    av_log(nullptr, AV_LOG_WARNING, "a warning %d\n", 7);
    av_log(nullptr, AV_LOG_INFO, "some news\n");
    av_log(nullptr, AV_LOG_DEBUG, "below the level\n");
    // Put back before the checks, so a failed ASSERT cannot leave capture() installed.
    qInstallMessageHandler(previous);

    const std::vector<std::pair<QtMsgType, QString>> expected = {
        {QtCriticalMsg, "FFMPEG: first half, second half"},
        {QtWarningMsg, "FFMPEG: a warning 7"},
        {QtInfoMsg, "FFMPEG: some news"},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].first, expected[i].first) << i;
        EXPECT_EQ(seen[i].second, expected[i].second) << i;
    }
}
