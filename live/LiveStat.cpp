#include "live/LiveStat.h"
#include "live/Comments.h"

LiveStat::LiveStat(QObject* parent) : QObject(parent), comments(new Comments(nullptr))
{
    comments->hide();
}

LiveStat::~LiveStat()
{
    delete comments;
}
