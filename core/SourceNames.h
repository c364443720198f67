#pragma once
#include <QString>

// The names sources are known by: what the slots hand to the engine's
// registry (its key) and what saved layouts store.

constexpr const char kDeviceSeparator[] = "#msp#";
constexpr const char kNDIMarker[] = "#msp#NDI_SOURCE:";

// A capture device: localized name + "#msp#" + unique id.
QString captureDeviceName(const QString& localizedName, const QString& uniqueId);
// The text before "#msp#" (the whole string when there is none).
QString friendlyDeviceName(const QString& deviceName);
// The text after the first "#msp#" (empty when there is none).
QString deviceUniqueId(const QString& deviceName);

// A DeckLink input's device string (as opposed to a webcam of that maker).
bool isBMDDeckLinkName(const QString& name);
// "BlackMagic #<index>: " + display name + "#msp#UNDEFINED", index counting from 1.
QString deckLinkDeviceName(int index, const QString& displayName);

// NDI name + "#msp#NDI_SOURCE:" + address.
QString ndiDeviceName(const QString& ndiName, const QString& address);
bool isNDIDeviceName(const QString& name);
// The address after "#msp#NDI_SOURCE:" (empty when there is none).
QString ndiAddress(const QString& name);

// "SCREEN_<window>" (0 = the whole screen), then "_NEEDCURSOR", then "_SYSTEMCURSOR", as chosen.
QString screenSourceName(unsigned window, bool needCursor, bool systemCursor);
// "SCREENAREA_<area>" with the same suffixes.
QString screenAreaSourceName(unsigned area, bool needCursor, bool systemCursor);
bool isScreenAreaName(const QString& name);

enum class ScreenCursor {
    None,    // no cursor captured
    Program, // the program draws its own cursor
    System,  // the display stream shows the system cursor
};
ScreenCursor screenCursorOf(const QString& name);
