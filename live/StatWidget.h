#pragma once
#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class StatWidget;
}

// One counter of a statistics strip: an icon ":FB_<NAME>" and a number.
class StatWidget : public QWidget
{
    Q_OBJECT
public:
    StatWidget(QString name, int mode, bool alwaysShown, QWidget* parent);
    ~StatWidget() override;

    QString name() const { return widgetName; }
    QString valueText() const;

    // The number as the counter shows it: "%d", or above 100000 "%.1f K".
    static QString formatValue(int value);

public slots:
    void setValue(int value);
    void setON();
    void setOFF();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::StatWidget> ui;
    QString widgetName;
    int mode;
    bool alwaysShown;
};
