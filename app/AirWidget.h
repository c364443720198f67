#pragma once
#include <QToolButton>

// The tool bar's Live button: idle, or red while on air.
class AirWidget : public QToolButton
{
    Q_OBJECT
public:
    explicit AirWidget(QWidget* parent = nullptr);
    void setStop();
    void setOnAir(bool on = true);

    static QString onAirStyle();
};
