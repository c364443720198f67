#include "app/EngineSetup.h"
#include "core/EngineFactory.h"
#include "output/NDIOutput.h"

void installEngineParts()
{
    EngineFactory::reset();
    EngineFactory::makeNDISender = []() -> INDISender* { return new NDIOutput(); };
}
