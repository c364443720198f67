/*
 * Hands out the shell seam in use: the installed pointer if set, otherwise a desktop one built on
 * first need and kept.
 */
#include "app/ShellSeam.h"

#include <QProcess>
#include "app/DesktopSeam.h"

static ShellSeam* installed = nullptr;

ShellSeam& ShellSeam::current()
{
    if (installed)
        return *installed;
    static DesktopSeam desktop;
    return desktop;
}

void ShellSeam::install(ShellSeam* seam)
{
    installed = seam;
}

bool ShellSeam::startProgram(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}
