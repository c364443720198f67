/*
 * Decides a Live press in two steps, before and after the service chooser, and picks the texts for
 * a connection error; it holds no state.
 */
#include "app/GoLive.h"
#include "live/ServicePages.h"

#include <QCoreApplication>

GoLive::Press GoLive::beforeChoice(bool liveOrConnecting, bool hasEngine)
{
    if (liveOrConnecting)
        return Press::Stop;
    return hasEngine ? Press::Choose : Press::Nothing;
}

GoLive::Press GoLive::afterChoice(bool chosen, int mode, bool configured, const QString& browser)
{
    if (!chosen)
        return Press::Nothing;
    // Tested before the page and browser checks because Direct needs neither: with an empty
    // browser it still gives DirectWindow.
    if (mode == ServicePages::Direct)
        return Press::DirectWindow;
    if (!configured)
        return Press::ServiceNotSet;
    if (browser.isEmpty())
        return Press::NoBrowser;
    return Press::OpenPage;
}

QString GoLive::errorText(const QString& err)
{
    return err + QCoreApplication::translate("MainWindow", ". Please check your internet connection and try again");
}

QString GoLive::errorStatus(const QString& err, const QString& sessionState)
{
    return sessionState.isEmpty() ? err : sessionState;
}
