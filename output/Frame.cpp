/*
 * Classifies a message by the first two bytes of its tag body, checking the length before reading
 * them.
 */
#include "output/Frame.h"

Frame::Frame(QObject* parent) : QObject(parent) {}

Frame::Frame(quint8 type_, quint64 timestamp_, const QByteArray& body_, QObject* parent)
    : QObject(parent), type(type_), timestamp(timestamp_), body(body_)
{
}

bool Frame::isKeyFrame(quint8 type, const QByteArray& body)
{
    // 0x17 gives 1 and 0x27 gives 2. An AVC sequence header starts with 0x17 too, so it also
    // passes.
    return type == Video && !body.isEmpty() && (quint8(body.at(0)) >> 4) == 1;
}

bool Frame::isSequenceHeader(quint8 type, const QByteArray& body)
{
    if (body.size() < 2 || quint8(body.at(1)) != 0)
        return false;
    if (type == Video)
        return (quint8(body.at(0)) & 0x0f) == 7; // AVC
    if (type == Audio)
        return (quint8(body.at(0)) >> 4) == 10; // AAC
    return false;
}
