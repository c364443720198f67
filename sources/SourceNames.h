#pragma once
#include <QString>

// A DeckLink input's device string (as opposed to a webcam of that maker).
bool isBMDDeckLinkName(const QString& name);
