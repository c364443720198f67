/*
 * Forwards each request to the function installed for it; when that function is empty, it logs the
 * request and returns the answer of a cancelled or failed action. The grid window calls have no
 * wrapper: callers take them from calls() and must test them first, since calling an empty
 * std::function throws.
 */
#include "sceneui/SceneUiShell.h"

#include <QDebug>
#include <QDialog>

namespace {
SceneUiShell::Calls& installed()
{
    // Built on first use, so install() does not depend on the order of static initialisation.
    static SceneUiShell::Calls calls;
    return calls;
}
}

void SceneUiShell::install(const Calls& calls)
{
    // Replaces the whole set, so a call left empty here returns to its fallback.
    installed() = calls;
}

const SceneUiShell::Calls& SceneUiShell::calls()
{
    return installed();
}

int SceneUiShell::runDialog(QDialog* dialog)
{
    if (installed().runDialog)
        return installed().runDialog(dialog);
    qDebug() << "NO SHELL: dialog not shown" << (dialog ? dialog->metaObject()->className() : "");
    return QDialog::Rejected;
}

QString SceneUiShell::openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (installed().openFileName)
        return installed().openFileName(parent, caption, dir, filter);
    qDebug() << "NO SHELL: file dialog not shown" << caption;
    return QString();
}

void SceneUiShell::notify(const QString& title, const QString& text)
{
    if (installed().notify)
        installed().notify(title, text);
    else
        qDebug() << "NO SHELL:" << title << text;
}

bool SceneUiShell::openUrl(const QString& url)
{
    if (installed().openUrl)
        return installed().openUrl(url);
    qDebug() << "NO SHELL: address not opened" << url;
    return false;
}

bool SceneUiShell::importPackage()
{
    if (installed().importPackage)
        return installed().importPackage();
    qDebug() << "NO SHELL: import not available";
    return false;
}

void SceneUiShell::initResources()
{
    Q_INIT_RESOURCE(sceneui);
}
