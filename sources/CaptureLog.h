#pragma once
#include <QString>

// Lines the operator sees in the Logs window (the engine's log), also
// written to the debug output.
class CaptureLog
{
public:
    static void line(const QString& text);
};
