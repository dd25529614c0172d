// Text helpers shared by every layer: UTF-16 lengths and copies, and the
// conversions between UTF-16 and 8-bit text.
#pragma once

#include <cstddef>
#include <string>

namespace kvr {

// Units before the terminating zero.
size_t utf16Length(const char16_t* text);
// Copies at most capacity - 1 units and always terminates; capacity > 0.
void utf16CopyLimited(char16_t* out, const char16_t* text, size_t capacity);
// Equal unit for unit over at most `limit` units, stopping at the terminator.
bool utf16EqualLimited(const char16_t* a, const char16_t* b, size_t limit);

// Appends `count` UTF-16 units as UTF-8; unpaired surrogates become U+FFFD.
void appendUtf8(std::string& out, const char16_t* text, size_t count);
std::string toUtf8(const char16_t* text);
// Decodes UTF-8 (invalid bytes become U+FFFD) into UTF-16.
std::u16string fromUtf8(const char* text);

// Host text to a device name: each byte becomes one unit by sign extension
// (0x80..0xFF become 0xFF80..0xFFFF), as the device registry compares names.
std::u16string widenSigned(const std::string& text);
// Device name to host text: the low 8 bits of each unit.
std::string narrowLow8(const char16_t* text);

}  // namespace kvr
