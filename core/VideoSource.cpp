#include "core/VideoSource.h"

#include <QDebug>
#include <QJsonValue>

VideoSource::VideoSource()
{
    qDebug() << "VIDEO SOURCE CONSTRUCTOR:" << static_cast<void*>(this) << bufferSize;
}

VideoSource::~VideoSource() = default;

bool VideoSource::draw(unsigned, int*, int*)
{
    return false;
}

void VideoSource::beforeDraw()
{
    qDebug() << "NOT IMPLEMENTED BEFORE DRAW";
}

void VideoSource::afterDraw() {}

void VideoSource::shutdown()
{
    qDebug() << "VIDEOSOURCE SHUTDOWN:" << useCount;
}

void VideoSource::play_pause() {}
void VideoSource::play() {}
void VideoSource::pause() {}

void VideoSource::setPersistentInfo(QString type, QString name, QVariant info)
{
    QJsonObject o;
    o["type"] = type;
    o["name"] = name;
    o["ainfo"] = QJsonValue::fromVariant(info);
    persistentInfo = o;
}
