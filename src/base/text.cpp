/*
 * Converts between UTF-16 and 8-bit text in two separate ways: real UTF-8, where malformed input
 * becomes U+FFFD, and a plain byte-to-unit mapping for device names. The bounded helpers work on
 * zero-terminated text and fixed buffers.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace kvr {

size_t utf16Length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void utf16CopyLimited(char16_t* out, const char16_t* text, size_t capacity) {
  size_t i = 0;
  for (; i + 1 < capacity && text[i] != 0; ++i) out[i] = text[i];
  out[i] = 0;
}

bool utf16EqualLimited(const char16_t* a, const char16_t* b, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

namespace {

void appendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // U+1F600 leaves 0xF600: the high ten bits, 0x3D, give 0xD83D and the low ten, 0x200, give
    // 0xDE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

}  // namespace

void appendUtf8(std::string& out, const char16_t* text, size_t count) {
  appendUtf8To(out, text, count);
}

std::string toUtf8(const char16_t* text) {
  std::string out;
  if (text != nullptr) appendUtf8(out, text, utf16Length(text));
  return out;
}

std::u16string fromUtf8(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    const unsigned char lead = *s;
    int extra = 0;
    uint32_t cp = 0;
    // Smallest code point that needs this many bytes; it rejects overlong forms such as C0 80,
    // which decodes to 0, below 0x80.
    uint32_t min = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      appendUtf16(out, 0xFFFD);
      ++s;
      continue;
    }
    int taken = 0;
    // The terminating zero is no continuation byte, so a sequence cut short by the end of the text
    // stops here.
    while (taken < extra && (s[1 + taken] & 0xC0) == 0x80) {
      cp = (cp << 6) | (s[1 + taken] & 0x3F);
      ++taken;
    }
    if (taken < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      appendUtf16(out, 0xFFFD);
      // Skips only the bytes accepted so far; the one that broke the sequence is decoded anew. E2
      // 82 41 gives U+FFFD, then 'A'.
      s += 1 + taken;
      continue;
    }
    appendUtf16(out, cp);
    s += 1 + extra;
  }
  return out;
}

std::u16string widenSigned(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) {
    // The signed char step fixes the sign extension where plain char is unsigned: 0xE9 becomes
    // 0xFFE9, which narrowLow8 turns back into 0xE9.
    out += static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
  }
  return out;
}

std::string narrowLow8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) out += static_cast<char>(*p & 0xFF);
  return out;
}

void copyUtf8Cut(char* out, size_t capacity, const char* text, size_t length) {
  // With capacity 4, the bytes 61 62 E2 82 AC are first cut to 3; text[3] is a continuation byte,
  // so the length drops to 2 and "ab" remains.
  if (length >= capacity) {
    length = capacity - 1;
    // Back to the first byte of the character the cut went through.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace kvr
