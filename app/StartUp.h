#pragma once
#include <QKeySequence>
#include <QString>

// The steps of the program's start that come before any window.

// Why the program cannot show a window here (one line), or empty when it can:
// it needs an X display (Wayland sessions give one through XWayland).
QString displayProblem();

// Process settings read when the application object is made: the OpenGL
// attributes, the software rasterizer's thread count and the allocator's.
void prepareProcess();

// Threads the software rasterizer gets on a machine of `cores` cores (when
// LP_NUM_THREADS is not set): what the compositor needs for its frame, and
// no more than half the cores, so the encoders and decoders keep theirs.
int rasterizerThreads(int cores);

// Blocks of this size and more are mapped from the kernel for themselves.
constexpr int kLargeBlockBytes = 1 << 20;
// The allocator's arenas at most, whatever the number of threads.
constexpr int kMallocArenas = 8;

// Organisation and application names.
void setApplicationNames();

// Linux lists screen-capture devices (phones on a cable) as cameras already.
inline void allowScreenCaptureDevices() {}

// The application style sheet.
QString applicationStyleSheet();
void setStyle();

// The Quit command's key: Ctrl+Alt+Q.
QKeySequence quitShortcut();

// The pictures and icons of the shell (":PATTERN", ":APP_ICON").
void initShellResources();
