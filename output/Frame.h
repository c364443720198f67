#pragma once
#include <QByteArray>
#include <QObject>

// One media message waiting to be sent: an FLV tag body with its message
// type and its time stamp in milliseconds from the start of the session.
class Frame : public QObject
{
    Q_OBJECT
public:
    static constexpr quint8 Audio = 8;
    static constexpr quint8 Video = 9;

    explicit Frame(QObject* parent = nullptr);
    Frame(quint8 type, quint64 timestamp, const QByteArray& body, QObject* parent = nullptr);

    quint8 type = 0;
    quint64 timestamp = 0;
    QByteArray body;

    // Read from the FLV tag body: a video key frame starts with 0x17, a
    // sequence header (AVC or AAC) has packet type 0 in its second byte.
    bool isVideo() const { return type == Video; }
    bool isAudio() const { return type == Audio; }
    bool isKeyFrame() const { return isKeyFrame(type, body); }
    bool isSequenceHeader() const { return isSequenceHeader(type, body); }
    static bool isKeyFrame(quint8 type, const QByteArray& body);
    static bool isSequenceHeader(quint8 type, const QByteArray& body);
};
