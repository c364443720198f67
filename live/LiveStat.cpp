/*
 * Creates the comments window hidden and without a parent, hence the explicit delete, and clears
 * the session's data when it ends.
 */
#include "live/LiveStat.h"
#include "live/Comments.h"
#include "core/IManager.h"

LiveStat::LiveStat(QObject* parent) : QObject(parent), comments(new Comments(nullptr))
{
    comments->hide();
}

LiveStat::~LiveStat()
{
    delete comments;
}

void LiveStat::endSession()
{
    token.clear();
    if (global_manager)
        global_manager->setLiveToken(QString());
    comments->clearToken();
    stat.clear();
    emit newLiveStat();
}
