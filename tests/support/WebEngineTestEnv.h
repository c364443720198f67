#pragma once
#include <QtGlobal>

// The web engine in tests: CI runs as root, where Chromium refuses to start
// with its sandbox on, and there is no GPU. Call before the first web view.
namespace WebEngineTestEnv {
inline void prepare()
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage");
}
} // namespace WebEngineTestEnv
