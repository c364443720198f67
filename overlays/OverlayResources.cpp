/*
 * Registers the overlays resource collection once, however often an editor asks.
 */
#include "overlays/OverlayResources.h"

#include <QtGlobal>

static void initOverlayResourcesOnce()
{
    Q_INIT_RESOURCE(overlays);
}

void initOverlayResources()
{
    static const bool done = (initOverlayResourcesOnce(), true);
    Q_UNUSED(done);
}
