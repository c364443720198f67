#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The configuration export of Tools > Save config / Load config: the scenes
// and the background and logo settings, as one JSON object.
struct ConfigDocument
{
    QJsonObject panel;
    QString background;
    QString logo;
    QString logoPosition;
    int logoPercent = -1; // -1: no percentage stored

    // The indented JSON text (keys in alphabetical order).
    QByteArray toJson() const;
    // Reads a saved document; false with the reason when the text is not a
    // JSON object. Missing members read as empty texts and a percentage of 0.
    static bool fromJson(const QByteArray& text, ConfigDocument* doc, QString* error);

    // The logo as the engine is asked to show it: a logo without a file or
    // a position is hidden ("---", "hidden").
    QString logoToShow() const;
    QString positionToShow() const;
};
