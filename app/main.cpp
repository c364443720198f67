#include "app/EngineSetup.h"
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"

#include <QApplication>
#include <QAudioDeviceInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QTimer>

int main(int argc, char* argv[])
{
    // Software GL: an explicit rasterizer thread count keeps the compositor
    // within its frame budget without taking every core from the encoder.
    if (qEnvironmentVariableIsEmpty("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", "8");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setOrganizationName("Tarnelo Team");
    QCoreApplication::setApplicationName("Zentrovia for Facebook");

    SettingsManager::setGlobalSettingsFilePath(getSettingsDir() + "/mixer.ini");
    installEngineParts();

    QMainWindow window;
    window.setWindowTitle(getBundleTitle());
    window.resize(1280, 800);

    Manager* manager = nullptr;
    if (!QAudioDeviceInfo::defaultOutputDevice().isNull()) {
        manager = new Manager();
        global_manager = manager;
        const bool square = getSQMode();
        manager->start(square ? 1080 : 1920, 1080);
    } else {
        QMessageBox::critical(nullptr, "AUDIO ERROR", "Not found audio output");
    }

    window.show();
    if (manager) {
        // The engine ticks once the window (and with it the shared context) exists.
        QTimer::singleShot(0, manager, [manager] {
            manager->setCommonOpenGLContext(QOpenGLContext::globalShareContext());
        });
    }
    const int rc = app.exec();
    if (manager)
        manager->stop();
    return rc;
}
