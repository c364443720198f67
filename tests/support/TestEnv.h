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
// How many times longer a real-time bound of a test may take: 1, or the
// value of ZV_TEST_TIME_SCALE, which only the sanitizer builds set (they run
// several times slower).
double timeScale();
// A time bound in milliseconds, stretched by timeScale().
int scaledMs(int ms);
}
