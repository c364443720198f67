#pragma once
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class LiveStat;
class StatWidget;

// A strip of the eight audience counters: a row (mode 10, the status bar)
// or a column (any other mode, the preview window). A click on the
// comments counter opens the comments page.
class LiveStatWidget : public QWidget
{
    Q_OBJECT
public:
    LiveStatWidget(int mode, QWidget* parent);

    void setLiveStat(LiveStat* stat);
    StatWidget* counter(const QString& name) const { return widgets.value(name); }
    static QStringList counterNames();

public slots:
    void onLiveStat();
    void onCommentsClick();

private:
    int mode;
    QMap<QString, StatWidget*> widgets;
    QPointer<LiveStat> stat;
};
