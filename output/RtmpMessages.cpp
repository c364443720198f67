/*
 * Builds the bytes a publisher sends: the handshake, two control messages and the AMF0 bodies of
 * its commands. The control messages already have their chunk header, while the command bodies
 * still have to go through the chunker. BodyWriter chains the AMF0 writers and remembers a
 * failure, so a body comes out whole or empty.
 */
#include "output/RtmpMessages.h"
#include "output/Amf0Writer.h"

#include <cstring>

namespace {

// Appends what one AMF0 writer writes, given at most `room` bytes.
class BodyWriter
{
public:
    template <typename Fn>
    BodyWriter& put(int room, Fn fn)
    {
        // Once a step has failed the later ones do nothing, so a chain needs only one check, on
        // its result.
        if (failed)
            return *this;
        const int old = out.size();
        // Grows by the most the writer may need and shrinks below to what it wrote. The pointer is
        // taken after the resize, which may move the buffer.
        out.resize(old + room);
        const int n = fn(reinterpret_cast<uint8_t*>(out.data()) + old);
        if (n < 0) {
            failed = true;
            out.clear();
            return *this;
        }
        out.resize(old + n);
        return *this;
    }
    BodyWriter& string(const QString& text)
    {
        // One text that does not fit gives up the whole body instead of cutting the text short.
        if (!amf0_fits(text))
            return fail();
        return put(amf0_string_size(text), [&](uint8_t* p) { return amf0_add_string(p, text); });
    }
    BodyWriter& number(double v)
    {
        return put(9, [&](uint8_t* p) { return amf0_add_num(p, v); });
    }
    BodyWriter& null()
    {
        return put(1, amf0_add_null);
    }
    BodyWriter& objectStart()
    {
        return put(1, amf0_start_object);
    }
    BodyWriter& arrayStart(uint32_t count)
    {
        return put(5, [&](uint8_t* p) { return amf0_start_array(p, count); });
    }
    BodyWriter& property(const QString& name, const QString& text)
    {
        if (!amf0_fits(name) || !amf0_fits(text))
            return fail();
        // A property name is a string without its type marker, hence the 1 taken off.
        return put(amf0_string_size(name) - 1 + amf0_string_size(text),
                   [&](uint8_t* p) { return amf0_add_to_array(p, name, text); });
    }
    BodyWriter& property(const QString& name, double number)
    {
        if (!amf0_fits(name))
            return fail();
        // A number is a marker and an 8-byte double: "width" takes 2 + 5 bytes as a name, then 9,
        // so 16.
        return put(amf0_string_size(name) - 1 + 9,
                   [&](uint8_t* p) { return amf0_add_to_array(p, name, number); });
    }
    BodyWriter& end()
    {
        // Objects and arrays close with the same three bytes in AMF0, so this ends both.
        return put(3, amf0_end_array);
    }
    // An empty array means failure, which callers can test for.
    QByteArray result() const { return failed ? QByteArray() : out; }

private:
    BodyWriter& fail()
    {
        failed = true;
        out.clear();
        return *this;
    }
    QByteArray out;
    bool failed = false;
};

}

QByteArray rtmp_handshake_c0c1()
{
    // The version byte is followed by the C1 block, left all zero.
    QByteArray out(1 + Rtmp::HandshakeSize, '\0');
    out[0] = 0x03;
    return out;
}

QByteArray rtmp_set_chunk_size_message()
{
    // The size announced in the last bytes is 512 and must stay equal to kRtmpChunkSize, or the
    // server would cut the stream in the wrong places.
    static const char bytes[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
    return QByteArray(bytes, sizeof(bytes));
}

QByteArray rtmp_user_control_message(uint16_t event, uint32_t stream)
{
    // 12 bytes of header and 6 of body, the event and then the stream, both big-endian: event 3
    // for stream 1 ends in 00 03 00 00 00 01.
    QByteArray out(18, '\0');
    const char head[] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x04, 0x00, 0x00, 0x00, 0x00};
    memcpy(out.data(), head, sizeof(head));
    out[12] = char(event >> 8);
    out[13] = char(event);
    out[14] = char(stream >> 24);
    out[15] = char(stream >> 16);
    out[16] = char(stream >> 8);
    out[17] = char(stream);
    return out;
}

QString rtmp_tc_url(const QString& host, int port, const QString& app)
{
    return QStringLiteral("rtmp://") + host + ":" + QString::number(port) + "/" + app;
}

QByteArray rtmp_connect_body(const QString& app, const QString& host, int port)
{
    BodyWriter w;
    w.string("connect").number(1.0).objectStart();
    // These two app names get a shorter object, with no player version and no URLs.
    if (app == QLatin1String("live2") || app == QLatin1String("live2?backup=1")) {
        w.property("app", app).property("objectEncoding", 0.0).end();
        return w.result();
    }
    const QString url = rtmp_tc_url(host, port, app);
    w.property("objectEncoding", 0.0)
        .property("flashVer", QStringLiteral("FMLE/3.0 (compatible; FMSc/1.0)"))
        .property("app", app)
        .property("swfUrl", url)
        .property("tcUrl", url)
        .end();
    return w.result();
}

QByteArray rtmp_create_stream_body()
{
    BodyWriter w;
    w.string("createStream").number(1.0).null();
    return w.result();
}

QByteArray rtmp_publish_body(const QString& key)
{
    BodyWriter w;
    w.string("publish").number(0.0).null().string(key).string("live");
    return w.result();
}

QByteArray rtmp_metadata_body(int width, int height)
{
    BodyWriter w;
    // The count given to arrayStart must match the number of properties, so change it when adding
    // one.
    w.string("@setDataFrame")
        .string("onMetaData")
        .arrayStart(5)
        .property("width", double(width))
        .property("height", double(height))
        .property("videocodecid", QStringLiteral("avc1"))
        .property("audiocodecid", QStringLiteral("mp4a"))
        .property("encoder", QStringLiteral("Zentrovia"))
        .end();
    return w.result();
}

QByteArray rtmp_delete_stream_body(quint32 streamId)
{
    BodyWriter w;
    // AMF0 has no integer here, but a double holds every 32-bit id exactly.
    w.string("deleteStream").number(0.0).null().number(double(streamId));
    return w.result();
}
