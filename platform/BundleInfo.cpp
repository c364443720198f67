/*
 * Answers key lookups from string literals that macros supply at build time, so no file is read
 * and keys match case-sensitively.
 */
#include "platform/BundleInfo.h"
#include "platform/BundleValues.h"

namespace BundleInfo {
QString value(const QString& key)
{
    if (key == QLatin1String("CFBundleExecutable"))
        return QStringLiteral(ZV_BUNDLE_EXECUTABLE);
    if (key == QLatin1String("CFBundleShortVersionString"))
        return QStringLiteral(ZV_BUNDLE_SHORT_VERSION);
    if (key == QLatin1String("CFBundleVersion"))
        return QStringLiteral(ZV_BUNDLE_VERSION);
    return QString();
}
}
