/*
 * Keeps one tray icon for the whole program, made on the first instance() call and deleted by a Qt
 * post routine. instance() runs init() every time, so an icon made before the desktop had a tray
 * appears on a later call; exists() looks without creating anything.
 */
#include "app/TrayNotificationsHelper.h"
#include "app/CLApplication.h"
#include "app/ShellSeam.h"
#include "app/StartUp.h"

#include <QCoreApplication>
#include <QIcon>
#include <QSystemTrayIcon>

bool TrayNotificationsHelper::_inited = false;
static TrayNotificationsHelper* theHelper = nullptr;

TrayNotificationsHelper::TrayNotificationsHelper() : icon(new QSystemTrayIcon)
{
    // The picture is a Qt resource and must be registered before QIcon looks it up.
    initShellResources();
    // A tray icon without a picture is refused on Linux desktops.
    icon->setIcon(QIcon(":APP_ICON"));
    icon->setToolTip(QCoreApplication::applicationName());
    connect(icon, &QSystemTrayIcon::activated, this, [](QSystemTrayIcon::ActivationReason reason) {
        // Other activations, such as a middle click, are ignored.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            CLApplication::dockClicked();
    });
}

TrayNotificationsHelper::~TrayNotificationsHelper()
{
    delete icon;
}

TrayNotificationsHelper* TrayNotificationsHelper::instance()
{
    if (!theHelper) {
        theHelper = new TrayNotificationsHelper;
        // Goes while the application object still exists (the icon needs it).
        qAddPostRoutine(&TrayNotificationsHelper::destroy);
    }
    theHelper->init();
    return theHelper;
}

bool TrayNotificationsHelper::exists()
{
    return theHelper != nullptr;
}

void TrayNotificationsHelper::destroy()
{
    delete theHelper;
    // Null again, so exists() answers false and nobody gets the deleted object.
    theHelper = nullptr;
}

void TrayNotificationsHelper::init()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        icon->show();
}

void TrayNotificationsHelper::showMessage(QString title, QString text)
{
    ShellSeam::current().trayMessage(icon, title, text);
}
