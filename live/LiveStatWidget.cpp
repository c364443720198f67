/*
 * Builds one StatWidget per counter name and refreshes them all when the connected LiveStat emits
 * newLiveStat. The names from counterNames() set the order on screen and are the keys for both the
 * widgets map and LiveStat::count.
 */
#include "live/LiveStatWidget.h"
#include "live/LiveStat.h"
#include "live/StatWidget.h"

#include <QBoxLayout>

QStringList LiveStatWidget::counterNames()
{
    return {"EYE", "LIKE", "LOVE", "HAHA", "WOW", "SAD", "ANGRY", "COMMENTS"};
}

LiveStatWidget::LiveStatWidget(int mode, QWidget* parent) : QWidget(parent), mode(mode)
{
    QBoxLayout* layout = mode == 10 ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                    : static_cast<QBoxLayout*>(new QVBoxLayout(this));
    layout->setContentsMargins(0, 0, 0, 0);
    for (const QString& name : counterNames()) {
        auto* w = new StatWidget("FB_" + name, mode, name == "EYE", this);
        layout->addWidget(w);
        widgets.insert(name, w);
        if (name == "EYE")
            w->setToolTip(tr("Viewers counter"));
        if (name == "COMMENTS")
            connect(w, &StatWidget::clicked, this, &LiveStatWidget::onCommentsClick);
    }
    // Takes up the spare room, so the counters stay together at the start of the strip.
    layout->addStretch();
}

void LiveStatWidget::setLiveStat(LiveStat* s)
{
    // Otherwise the previous source would go on triggering refreshes. Null detaches the strip,
    // which keeps showing its last values.
    if (stat)
        disconnect(stat, nullptr, this, nullptr);
    stat = s;
    if (stat)
        connect(stat, &LiveStat::newLiveStat, this, &LiveStatWidget::onLiveStat);
}

void LiveStatWidget::onLiveStat()
{
    if (!stat)
        return;
    for (const QString& name : counterNames())
        widgets.value(name)->setValue(stat->count(name));
}

void LiveStatWidget::onCommentsClick()
{
    if (stat)
        stat->showCommentsBlock();
}
