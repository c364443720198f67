#include "app/CLApplication.h"
#include "app/EngineSetup.h"
#include "app/MainWindow.h"
#include "app/QuitOnSignal.h"
#include "app/StartUp.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    const QString noDisplay = displayProblem();
    if (!noDisplay.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(noDisplay));
        return 1;
    }
    prepareProcess();
    int rc = 0;
    {
        CLApplication app(argc, argv);
        setApplicationNames();
        allowScreenCaptureDevices();
        app.processEvents();
        setStyle();
        installEngineParts();
        QuitOnSignal quitOnSignal;
        {
            MainWindow window;
            window.setApp(app);
            window.show();
            window.checkUpdates();
            rc = app.exec();
        }
    }
    // Everything of ours is stopped, written and closed by now. Qt's sound
    // layer tears its sound-server connection down in a static destructor,
    // which now and then aborts in libpulse at exit: end without them.
    fflush(nullptr);
    _exit(rc);
}
