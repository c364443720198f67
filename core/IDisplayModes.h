#pragma once
#include <QString>
#include <QStringList>

// A capture card input whose display mode can be forced: the camera settings
// dialog offers its mode names and applies the chosen one.
class IDisplayModes
{
public:
    virtual QStringList getModeList() = 0;
    // False when the input refused the mode or knows no mode of that name.
    virtual bool setMode(QString name) = 0;

protected:
    ~IDisplayModes() = default;
};
