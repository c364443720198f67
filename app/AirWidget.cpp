/*
 * Switches the button between a plain idle look and a red on-air look by setting text, tool tip
 * and style sheet together.
 */
#include "app/AirWidget.h"

AirWidget::AirWidget(QWidget* parent) : QToolButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setStop();
}

QString AirWidget::onAirStyle()
{
    return "background-color:#FC444B;color:white;border:1px solid lightgray;border-radius:5px;";
}

void AirWidget::setStop()
{
    setText(tr("Live"));
    setToolTip(tr("Press for Live. Hold <b>Ctrl</b> for select service"));
    // An empty sheet drops the red look.
    setStyleSheet(QString());
}

void AirWidget::setOnAir(bool)
{
    setText(tr("Live"));
    setToolTip(tr("Start live stream"));
    setStyleSheet(onAirStyle());
}
