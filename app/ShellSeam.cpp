#include "app/ShellSeam.h"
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
