#include "app/EngineSetup.h"
#include "core/EngineFactory.h"

void installEngineParts()
{
    EngineFactory::reset();
}
