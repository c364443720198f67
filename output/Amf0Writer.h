#pragma once
#include <QString>
#include <cstdint>

// AMF0 value writers. Each writes at `buf` (the caller makes room) and returns
// the number of bytes written. Texts are written as UTF-8; a text longer than
// an AMF0 short string holds (65,535 bytes) is refused: nothing is written
// and -1 is returned, so callers check with amf0_fits() first.

constexpr int kAmf0MaxShortString = 0xFFFF;

// True when the UTF-8 form of text fits an AMF0 short string.
bool amf0_fits(const QString& text);
// Bytes amf0_add_string() writes for text (3 + UTF-8 length).
int amf0_string_size(const QString& text);

int amf0_add_string(uint8_t* buf, const QString& text);        // 02, u16 length, bytes
int amf0_add_simple_string(uint8_t* buf, const QString& text); // u8 length, bytes (≤ 255)
int amf0_add_token(uint8_t* buf, const QString& name);         // u16 length, bytes (property name)
int amf0_add_num(uint8_t* buf, double value);                  // 00, IEEE-754 double
int amf0_add_null(uint8_t* buf);                               // 05
int amf0_start_object(uint8_t* buf);                           // 03
int amf0_start_array(uint8_t* buf, uint32_t count);            // 08, u32 count
int amf0_add_to_array(uint8_t* buf, const QString& name, const QString& text);
int amf0_add_to_array(uint8_t* buf, const QString& name, double number);
int amf0_end_array(uint8_t* buf);                              // 00 00 09 (object end)
