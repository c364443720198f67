/*
 * Builds and takes apart the strings that name sources, so details such as a device id or the
 * cursor choice travel inside the name. The builders and the parsers share the same markers and
 * must change together, or names already stored would no longer be understood.
 */
#include "core/SourceNames.h"

#include <QStringList>

namespace {

QString withCursorSuffixes(QString name, bool needCursor, bool systemCursor)
{
    // The fixed order gives the same choices the same name.
    if (needCursor)
        name += "_NEEDCURSOR";
    if (systemCursor)
        name += "_SYSTEMCURSOR";
    return name;
}

} // namespace

QString captureDeviceName(const QString& localizedName, const QString& uniqueId)
{
    return localizedName + kDeviceSeparator + uniqueId;
}

QString friendlyDeviceName(const QString& deviceName)
{
    return deviceName.split(kDeviceSeparator).value(0);
}

QString deviceUniqueId(const QString& deviceName)
{
    // The NDI marker begins with the device separator, so an NDI name gives "NDI_SOURCE:" and the
    // address here; ndiAddress gives the address alone.
    return deviceName.split(kDeviceSeparator).value(1);
}

bool isBMDDeckLinkName(const QString& name)
{
    const QString upper = name.toUpper();
    // Compared in upper case, so the "BlackMagic" prefix from deckLinkDeviceName matches.
    return upper.startsWith("BLACKMAGIC") && !upper.contains("WEB PRESENTER");
}

QString deckLinkDeviceName(int index, const QString& displayName)
{
    return QString("BlackMagic #%1: ").arg(index) + displayName + kDeviceSeparator + "UNDEFINED";
}

QString ndiDeviceName(const QString& ndiName, const QString& address)
{
    return ndiName + kNDIMarker + address;
}

bool isNDIDeviceName(const QString& name)
{
    return name.contains(kNDIMarker);
}

QString ndiAddress(const QString& name)
{
    return name.split(kNDIMarker).value(1);
}

QString screenSourceName(unsigned window, bool needCursor, bool systemCursor)
{
    return withCursorSuffixes(QString("SCREEN_%1").arg(window), needCursor, systemCursor);
}

QString screenAreaSourceName(unsigned area, bool needCursor, bool systemCursor)
{
    return withCursorSuffixes(QString("SCREENAREA_%1").arg(area), needCursor, systemCursor);
}

bool isScreenAreaName(const QString& name)
{
    return name.startsWith("SCREENAREA_");
}

ScreenCursor screenCursorOf(const QString& name)
{
    // "_SYSTEMCURSOR" without "_NEEDCURSOR" counts as no cursor.
    if (!name.contains("_NEEDCURSOR"))
        return ScreenCursor::None;
    return name.contains("_SYSTEMCURSOR") ? ScreenCursor::System : ScreenCursor::Program;
}
