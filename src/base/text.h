// Text helpers shared by every layer: UTF-16 lengths and copies, and the
// conversions between UTF-16 and 8-bit text.
#pragma once

#include <cstddef>
#include <cstdint>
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
// The same into any output with push_back(char), such as a fixed buffer.
template <typename Out>
void appendUtf8To(Out& out, const char16_t* text, size_t count);
std::string toUtf8(const char16_t* text);
// Decodes UTF-8 (invalid bytes become U+FFFD) into UTF-16.
std::u16string fromUtf8(const char* text);

// Copies UTF-8 `text` of `length` bytes into `out` of `capacity` bytes
// (capacity > 0) and terminates it; a text too long is cut before the
// character that does not fit, never inside a multi-byte sequence.
void copyUtf8Cut(char* out, size_t capacity, const char* text, size_t length);

// Host text to a device name: each byte becomes one unit by sign extension
// (0x80..0xFF become 0xFF80..0xFFFF), as the device registry compares names.
std::u16string widenSigned(const std::string& text);
// Device name to host text: the low 8 bits of each unit.
std::string narrowLow8(const char16_t* text);

template <typename Out>
void appendUtf8To(Out& out, const char16_t* text, size_t count) {
  const auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (size_t i = 0; i < count; ++i) {
    const uint32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      put(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(unit);
    }
  }
}

}  // namespace kvr
