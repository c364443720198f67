#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

// Bodies of the commands and data messages the publisher sends, and the exact
// bytes of the handshake and control messages. A body builder returns an empty
// array when a text is too long for AMF0 (never the case for real addresses).

// Chunk streams, message streams and message types of the publisher.
namespace Rtmp {
constexpr uint8_t ControlChunkStream = 2;
constexpr uint8_t CommandChunkStream = 3;
constexpr uint8_t DataChunkStream = 4;
constexpr uint8_t MediaChunkStream = 6;
constexpr uint8_t PublishChunkStream = 8;
constexpr uint8_t SetChunkSize = 1;
constexpr uint8_t UserControl = 4;
constexpr uint8_t AudioMessage = 8;
constexpr uint8_t VideoMessage = 9;
constexpr uint8_t DataMessage = 18;
constexpr uint8_t CommandMessage = 20;
constexpr int HandshakeSize = 1536;
}

// 0x03 followed by 1536 zero bytes.
QByteArray rtmp_handshake_c0c1();
// 02 00 00 00 00 00 04 01 00 00 00 00 00 00 02 00.
QByteArray rtmp_set_chunk_size_message();
// 02 00 00 00 00 00 06 04 00 00 00 00, u16 event, u32 stream.
QByteArray rtmp_user_control_message(uint16_t event, uint32_t stream);

// "rtmp://" + host + ":" + port + "/" + app (also for TLS).
QString rtmp_tc_url(const QString& host, int port, const QString& app);
// The connect body: the fixed forms for the apps "live2" and "live2?backup=1",
// otherwise the general form with flashVer, app, swfUrl and tcUrl.
QByteArray rtmp_connect_body(const QString& app, const QString& host, int port);
QByteArray rtmp_create_stream_body();
QByteArray rtmp_publish_body(const QString& key);
QByteArray rtmp_metadata_body(int width, int height);
// The stream id is the one createStream gave (1 with every common server).
QByteArray rtmp_delete_stream_body(quint32 streamId = 1);
