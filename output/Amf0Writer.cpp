/*
 * Builds AMF0 data piece by piece in a caller's buffer, with numbers stored high byte first. A
 * caller moves its pointer on by each result to place the next piece. No state is kept between
 * calls, so the caller must itself follow a start marker with its name and value pairs and then
 * the end marker.
 */
#include "output/Amf0Writer.h"

#include <QByteArray>
#include <cstring>

namespace {

// The caller has already limited the length to 65,535, as only its low 16 bits are stored.
int putText(uint8_t* buf, const QByteArray& utf8)
{
    buf[0] = uint8_t(utf8.size() >> 8);
    buf[1] = uint8_t(utf8.size());
    memcpy(buf + 2, utf8.constData(), size_t(utf8.size()));
    return 2 + utf8.size();
}

}

bool amf0_fits(const QString& text)
{
    return text.toUtf8().size() <= kAmf0MaxShortString;
}

int amf0_string_size(const QString& text)
{
    return 3 + text.toUtf8().size();
}

int amf0_add_string(uint8_t* buf, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > kAmf0MaxShortString)
        return -1;
    buf[0] = 0x02;
    return 1 + putText(buf + 1, utf8);
}

int amf0_add_simple_string(uint8_t* buf, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > 0xFF)
        return -1;
    buf[0] = uint8_t(utf8.size());
    memcpy(buf + 1, utf8.constData(), size_t(utf8.size()));
    return 1 + utf8.size();
}

int amf0_add_token(uint8_t* buf, const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() > kAmf0MaxShortString)
        return -1;
    return putText(buf, utf8);
}

int amf0_add_num(uint8_t* buf, double value)
{
    uint64_t bits;
    static_assert(sizeof(bits) == sizeof(value), "double is 8 bytes");
    // Shifting an integer copy of the bits gives the same byte order on any machine; 1.0 becomes
    // 3F F0 and six zero bytes.
    memcpy(&bits, &value, sizeof(bits));
    buf[0] = 0x00;
    for (int i = 0; i < 8; ++i)
        buf[1 + i] = uint8_t(bits >> (56 - 8 * i));
    return 9;
}

int amf0_add_null(uint8_t* buf)
{
    buf[0] = 0x05;
    return 1;
}

int amf0_start_object(uint8_t* buf)
{
    buf[0] = 0x03;
    return 1;
}

int amf0_start_array(uint8_t* buf, uint32_t count)
{
    buf[0] = 0x08;
    buf[1] = uint8_t(count >> 24);
    buf[2] = uint8_t(count >> 16);
    buf[3] = uint8_t(count >> 8);
    buf[4] = uint8_t(count);
    return 5;
}

int amf0_add_to_array(uint8_t* buf, const QString& name, const QString& text)
{
    // Both texts are checked before anything is written, because a -1 from the second writer would
    // be added to n and pass for a length.
    if (!amf0_fits(name) || !amf0_fits(text))
        return -1;
    const int n = amf0_add_token(buf, name);
    return n + amf0_add_string(buf + n, text);
}

int amf0_add_to_array(uint8_t* buf, const QString& name, double number)
{
    if (!amf0_fits(name))
        return -1;
    const int n = amf0_add_token(buf, name);
    return n + amf0_add_num(buf + n, number);
}

int amf0_end_array(uint8_t* buf)
{
    buf[0] = 0x00;
    buf[1] = 0x00;
    buf[2] = 0x09;
    return 3;
}
