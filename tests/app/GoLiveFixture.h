#pragma once
#include "app/EngineSetup.h"
#include "app/MainWindow.h"
#include "core/EngineFactory.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestShellSeam.h"

#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <memory>

// The main window with the whole engine (the program's parts), shown so the
// clocks run; the shell's seam answers every dialog.
class GoLiveFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset): windows need one; scripts/test.sh starts Xvfb";
        // The settings file the window fixes, so that settings made before it count.
        SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
        QFile::remove(getSettingsDir() + "/mixer.ini");
        QFile::remove(getSettingsDir() + "/last_scene.txt");
    }
    void TearDown() override
    {
        if (window)
            window->close();
        window.reset();
        EngineFactory::reset();
    }
    // False (the test skips) when the machine has no sound output.
    bool openWindow()
    {
        installEngineParts();
        ShellParts parts = ShellParts::system();
        parts.listVideoDevices = [] { return QStringList(); };
        window.reset(new MainWindow(nullptr, parts));
        if (!window->engine())
            return false;
        window->makePreviewWindow();
        window->show();
        return true;
    }
    // A loopback port nothing listens on.
    static int closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        return port;
    }

    TestShellSeam seam;
    std::unique_ptr<MainWindow> window;
};
