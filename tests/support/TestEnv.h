#pragma once
#include <QString>

// Shared helpers of the test programs.
namespace TestEnv {
// The private HOME made for this test program (removed when it ends).
QString home();
// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();
// The source tree (for fixtures that ship with the tests).
QString sourceDir();
// True when an X display is there (OpenGL and window tests need one).
bool hasDisplay();
}
