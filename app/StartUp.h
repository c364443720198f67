#pragma once
#include <QKeySequence>
#include <QString>

// The steps of the program's start that come before any window.

// Why the program cannot show a window here (one line), or empty when it can:
// it needs an X display (Wayland sessions give one through XWayland).
QString displayProblem();

// Process settings read when the application object is made: the OpenGL
// attributes, and the software rasterizer's thread count.
void prepareProcess();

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
