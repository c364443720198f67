#pragma once

// Sends FFmpeg's own log output into the program's log (Qt's message
// handler) with mapped levels: errors as critical, warnings as warnings,
// information as info, the rest as debug. Lines below FFmpeg's current log
// level are dropped as FFmpeg itself would. Safe to call from any thread, any
// number of times.
class FFmpegLog
{
public:
    static void install();
};
