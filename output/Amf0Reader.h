#pragma once
#include <QByteArray>
#include <QString>
#include <vector>

// Reads the AMF0 values of a message body sent by a server. Whatever the
// bytes say, the work is bounded: nesting deeper than kMaxDepth or more than
// kMaxValues values in one body make the body malformed, and no length read
// from the data is trusted beyond the bytes that are really there.
class Amf0Reader
{
public:
    static constexpr int kMaxDepth = 16;
    static constexpr int kMaxValues = 4096;

    struct Value
    {
        enum Type { Number, Boolean, String, Object, Null, Undefined, Array, Date };

        Type type = Undefined;
        double number = 0;     // Number, Date (ms), Boolean as 0 / 1
        QString text;          // String, long string, XML document; class name of a typed object
        // Object, ECMA array, typed object: names[i] is the name of items[i].
        // Strict array: items only.
        std::vector<QString> names;
        std::vector<Value> items;

        bool isNumber() const { return type == Number; }
        bool isString() const { return type == String; }
        bool isObject() const { return type == Object; }
        // The property `name` of an object, or nullptr.
        const Value* property(const QString& name) const;
        // The text of the string property `name`; empty when there is none.
        QString stringProperty(const QString& name) const;
    };

    explicit Amf0Reader(const QByteArray& body);

    // The next value; false at the end of the body or when the body is
    // malformed (failed() then tells which).
    bool read(Value* out);
    bool atEnd() const { return pos >= data.size(); }
    bool failed() const { return bad; }

    // Every value of the body, or false when any part of it is malformed.
    static bool readAll(const QByteArray& body, std::vector<Value>* values);

private:
    bool readValue(Value* out, int depth);
    bool readProperties(Value* out, int depth);
    bool readUtf8(int length, QString* out);
    bool need(qint64 n) const { return n >= 0 && n <= data.size() - pos; }
    quint8 u8() { return quint8(data[pos++]); }
    quint16 u16();
    quint32 u32();
    double f64();
    bool fail();

    const QByteArray data;
    int pos = 0;
    int values = 0;
    bool bad = false;
};
