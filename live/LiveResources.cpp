/*
 * Registers the reactions resources on the first call; later calls do nothing.
 */
#include "live/LiveResources.h"

#include <QtGlobal>

static void initLiveResourcesOnce()
{
    Q_INIT_RESOURCE(reactions);
}

void initLiveResources()
{
    static const bool done = (initLiveResourcesOnce(), true);
    Q_UNUSED(done);
}
