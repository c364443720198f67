/*
 * Shows one statistic as an icon and a number, or hides it while there is nothing to show.
 * setValue drives the widget: it picks setON or setOFF and writes the text from formatValue. The
 * icon path is built from the widget's name, and that name also decides whether the counter acts
 * as a link.
 */
#include "live/StatWidget.h"
#include "live/LiveResources.h"
#include "ui_StatWidget.h"

#include <QMouseEvent>

namespace {

const char* const commentsName = "FB_COMMENTS";

} // namespace

StatWidget::StatWidget(QString name, int mode, bool alwaysShown, QWidget* parent)
    : QWidget(parent), ui(new Ui::StatWidget), widgetName(std::move(name)), mode(mode), alwaysShown(alwaysShown)
{
    initLiveResources();
    ui->setupUi(this);
    ui->horizontalLayout->setContentsMargins(0, 0, 0, 0);
    ui->lblImage->setText(QString());
    ui->lblImage->setMinimumSize(14, 14);
    ui->lblCount->setText("***");
    setOFF();
}

StatWidget::~StatWidget() = default;

QString StatWidget::valueText() const
{
    return ui->lblCount->text();
}

QString StatWidget::formatValue(int value)
{
    // The limit itself stays whole: 100000 shows as "100000", while 123456 shows as "123.5 K".
    if (value > 100000)
        return QString::asprintf("%.1f K", double(float(value) / 1000.0f));
    return QString::asprintf("%d", value);
}

void StatWidget::setValue(int value)
{
    // Zero means no figure, not a count of 0, so the text goes back to the placeholder.
    if (value == 0) {
        ui->lblCount->setText("***");
        setOFF();
        return;
    }
    setON();
    QString text = formatValue(value);
    if (widgetName == commentsName) {
        text += QString::fromUtf8(" \u00bb");
        setCursor(Qt::PointingHandCursor);
    }
    ui->lblCount->setText(text);
}

void StatWidget::setON()
{
    ui->lblImage->setStyleSheet("image:url(:" + widgetName + ");");
    ui->lblCount->setStyleSheet("color:white;font-size:12px;background-color:#aa3d3d3d;");
    show();
}

void StatWidget::setOFF()
{
    // Both conditions are needed to stay visible with the dark icon; otherwise an empty counter is
    // hidden.
    if (mode == 10 && alwaysShown) {
        ui->lblImage->setStyleSheet("image:url(:" + widgetName + "_BLACK);");
        ui->lblCount->setStyleSheet("color:#ff3d3d3d;");
        show();
        return;
    }
    hide();
}

void StatWidget::mousePressEvent(QMouseEvent* event)
{
    if (widgetName == commentsName)
        emit clicked();
    event->accept();
}
