#include "app/CLApplication.h"
#include "app/EngineSetup.h"
#include "app/MainWindow.h"
#include "app/QuitOnSignal.h"
#include "app/StartUp.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    const QString noDisplay = displayProblem();
    if (!noDisplay.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(noDisplay));
        return 1;
    }
    prepareProcess();
    CLApplication app(argc, argv);
    setApplicationNames();
    allowScreenCaptureDevices();
    app.processEvents();
    setStyle();
    installEngineParts();
    QuitOnSignal quitOnSignal;

    int rc = 0;
    {
        MainWindow window;
        window.setApp(app);
        window.show();
        window.checkUpdates();
        rc = app.exec();
    }
    return rc;
}
