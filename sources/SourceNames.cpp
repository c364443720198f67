/*
 * Matches names starting with BLACKMAGIC in any case, except Web Presenter ones.
 */
#include "sources/SourceNames.h"

bool isBMDDeckLinkName(const QString& name)
{
    const QString upper = name.toUpper();
    return upper.startsWith("BLACKMAGIC") && !upper.contains("WEB PRESENTER");
}
