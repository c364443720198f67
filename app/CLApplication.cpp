/*
 * Wraps the standard application with guarded event dispatch and a static way to report icon
 * clicks through the first instance.
 */
#include "app/CLApplication.h"

#include <QDebug>

CLApplication* CLApplication::myApp = nullptr;

CLApplication::CLApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    if (!myApp)
        myApp = this;
}

CLApplication::~CLApplication()
{
    if (myApp == this)
        myApp = nullptr;
}

bool CLApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // One bad handler must not end a live show.
        qDebug() << "outch...";
        // An event whose handler threw counts as not handled.
        return false;
    }
}

void CLApplication::dockClicked()
{
    // Without an application object the click is dropped.
    if (myApp)
        myApp->emitDockClicked();
}

void CLApplication::emitDockClicked()
{
    emit sigDockClicked();
}
