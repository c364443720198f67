/*
 * Decodes a byte buffer of AMF0 values into a tree of Value objects, big-endian and strictly front
 * to back. readValue takes one marker byte, picks the layout from it and recurses for nested
 * values, directly for strict arrays and through readProperties for objects. The position, the
 * count of values and the failure flag belong to the reader and are shared by every nested call.
 * The first malformed or truncated value sets the flag, and read refuses to go on after that.
 */
#include "output/Amf0Reader.h"

#include <cstring>

namespace {

enum Marker : quint8 {
    NumberMarker = 0x00,
    BooleanMarker = 0x01,
    StringMarker = 0x02,
    ObjectMarker = 0x03,
    NullMarker = 0x05,
    UndefinedMarker = 0x06,
    ReferenceMarker = 0x07,
    EcmaArrayMarker = 0x08,
    ObjectEndMarker = 0x09,
    StrictArrayMarker = 0x0A,
    DateMarker = 0x0B,
    LongStringMarker = 0x0C,
    UnsupportedMarker = 0x0D,
    XmlDocumentMarker = 0x0F,
    TypedObjectMarker = 0x10,
};

}

// Linear search: with duplicate names the first one wins. The pointer refers into items, so it
// lasts only as long as this value stays unchanged.
const Amf0Reader::Value* Amf0Reader::Value::property(const QString& name) const
{
    if (type != Object)
        return nullptr;
    for (size_t i = 0; i < names.size() && i < items.size(); ++i)
        if (names[i] == name)
            return &items[i];
    return nullptr;
}

QString Amf0Reader::Value::stringProperty(const QString& name) const
{
    const Value* v = property(name);
    return v && v->type == String ? v->text : QString();
}

Amf0Reader::Amf0Reader(const QByteArray& body) : data(body)
{
}

// On false, out still holds the values decoded before the bad one.
bool Amf0Reader::readAll(const QByteArray& body, std::vector<Value>* out)
{
    Amf0Reader reader(body);
    out->clear();
    while (!reader.atEnd()) {
        Value v;
        if (!reader.read(&v))
            return false;
        out->push_back(std::move(v));
    }
    return !reader.failed();
}

bool Amf0Reader::read(Value* out)
{
    if (bad || atEnd())
        return false;
    return readValue(out, 0);
}

bool Amf0Reader::fail()
{
    bad = true;
    return false;
}

// Does no bounds check of its own: callers call need() first. The quint8 casts keep a byte such as
// 0x80 from sign-extending where char is signed.
quint16 Amf0Reader::u16()
{
    const quint16 v = quint16((quint8(data[pos]) << 8) | quint8(data[pos + 1]));
    pos += 2;
    return v;
}

quint32 Amf0Reader::u32()
{
    const quint32 v = (quint32(quint8(data[pos])) << 24) | (quint32(quint8(data[pos + 1])) << 16)
                      | (quint32(quint8(data[pos + 2])) << 8) | quint32(quint8(data[pos + 3]));
    pos += 4;
    return v;
}

double Amf0Reader::f64()
{
    quint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | quint8(data[pos + i]);
    pos += 8;
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

// The length counts bytes, not characters: a two-byte "é" has length 2.
bool Amf0Reader::readUtf8(int length, QString* out)
{
    if (!need(length))
        return fail();
    *out = QString::fromUtf8(data.constData() + pos, length);
    pos += length;
    return true;
}

bool Amf0Reader::readValue(Value* out, int depth)
{
    // The value count runs over the whole body, not per level, so wide input is bounded as well as
    // deep input.
    if (depth > kMaxDepth || ++values > kMaxValues || !need(1))
        return fail();
    switch (u8()) {
    case NumberMarker:
        if (!need(8))
            return fail();
        out->type = Value::Number;
        out->number = f64();
        return true;
    case BooleanMarker:
        if (!need(1))
            return fail();
        out->type = Value::Boolean;
        out->number = u8() ? 1 : 0;
        return true;
    case StringMarker:
        if (!need(2))
            return fail();
        out->type = Value::String;
        return readUtf8(u16(), &out->text);
    case LongStringMarker:
    case XmlDocumentMarker: {
        if (!need(4))
            return fail();
        const quint32 n = u32();
        // Checked while still unsigned: 0xFFFFFFFF would turn into -1 in the int cast below.
        if (n > quint32(data.size()))
            return fail();
        out->type = Value::String;
        return readUtf8(int(n), &out->text);
    }
    case ObjectMarker:
        out->type = Value::Object;
        return readProperties(out, depth);
    case EcmaArrayMarker:
        // The count is only a hint; the properties end with the end marker.
        if (!need(4))
            return fail();
        u32();
        out->type = Value::Object;
        return readProperties(out, depth);
    case TypedObjectMarker:
        // The class name lands in text; the type stays Object, so property() works here too.
        if (!need(2) || !readUtf8(u16(), &out->text))
            return fail();
        out->type = Value::Object;
        return readProperties(out, depth);
    case StrictArrayMarker: {
        if (!need(4))
            return fail();
        const quint32 n = u32();
        // Every value takes at least one byte.
        if (n > quint32(data.size() - pos))
            return fail();
        out->type = Value::Array;
        for (quint32 i = 0; i < n; ++i) {
            Value item;
            if (!readValue(&item, depth + 1))
                return false;
            out->items.push_back(std::move(item));
        }
        return true;
    }
    case DateMarker:
        if (!need(10))
            return fail();
        out->type = Value::Date;
        out->number = f64();
        pos += 2; // time zone, unused by the format
        return true;
    case NullMarker:
        out->type = Value::Null;
        return true;
    case UndefinedMarker:
    case UnsupportedMarker:
        out->type = Value::Undefined;
        return true;
    case ReferenceMarker:
        // A reference to an earlier object: nothing a reply of interest uses.
        if (!need(2))
            return fail();
        pos += 2;
        out->type = Value::Undefined;
        return true;
    default:
        // Object end out of place, the reserved markers, AMF3.
        return fail();
    }
}

bool Amf0Reader::readProperties(Value* out, int depth)
{
    for (;;) {
        if (!need(2))
            return fail();
        const int length = u16();
        // An empty name alone does not end the object: 00 00 09 does, while 00 00 05 is a null
        // property with an empty name.
        if (length == 0 && need(1) && quint8(data[pos]) == ObjectEndMarker) {
            ++pos;
            return true;
        }
        QString name;
        if (!readUtf8(length, &name))
            return false;
        Value item;
        if (!readValue(&item, depth + 1))
            return false;
        // Both lists grow only after the value has decoded, so names[i] always belongs to
        // items[i].
        out->names.push_back(name);
        out->items.push_back(std::move(item));
    }
}
