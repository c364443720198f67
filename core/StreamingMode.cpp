/*
 * Looks up a mode's label; an unlisted mode gives an empty string.
 */
#include "core/StreamingMode.h"

QString getStreamingModeName(StreamingMode mode)
{
    return streamingModeNames.value(mode);
}
