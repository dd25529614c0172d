#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/text.h"

namespace kvr {

namespace {

void writeAll(const char* text, size_t length) {
  if (length > 0) logSubmit(text, length);
}

// A message under construction: on the stack while it is short, so logging
// allocates nothing on the command path; on the heap once it outgrows that.
class MessageBuffer {
 public:
  // The short path stays inline: it runs for every byte of every line.
  void push_back(char c) {
    if (m_length < sizeof m_small) {
      m_small[m_length++] = c;
      return;
    }
    pushBig(c);
  }
  void append(const std::string& text) {
    for (char c : text) push_back(c);
  }
  void write() const {
    if (m_big.empty()) {
      writeAll(m_small, m_length);
    } else {
      writeAll(m_big.data(), m_big.size());
    }
  }

 private:
  // Once the stack buffer is full, m_length stays at its size and every
  // further byte goes to the heap copy.
  [[gnu::noinline]] void pushBig(char c) {
    if (m_big.empty()) m_big.assign(m_small, m_length);
    m_big.push_back(c);
  }

  char m_small[512];
  size_t m_length = 0;
  std::string m_big;
};

}  // namespace

void logNarrow(const char* format, ...) {
  if (format == nullptr) return;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    va_end(copy);
    writeAll(small, static_cast<size_t>(needed));
    return;
  }
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  writeAll(big.data(), static_cast<size_t>(needed));
}

void logWide(const char16_t* format, ...) {
  if (format == nullptr) return;
  MessageBuffer out;
  va_list args;
  va_start(args, format);
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%' || p[1] == 0) {
      // Copy a run of literal text, keeping surrogate pairs together.
      const char16_t* start = p;
      while (p[1] != 0 && p[1] != u'%') ++p;
      appendUtf8To(out, start, static_cast<size_t>(p - start + 1));
      continue;
    }
    ++p;
    switch (*p) {
      case u's': {
        const char16_t* text = va_arg(args, const char16_t*);
        if (text == nullptr) {
          out.append("(null)");
        } else {
          appendUtf8To(out, text, utf16Length(text));
        }
        break;
      }
      case u'd':
      case u'i':
        out.append(std::to_string(va_arg(args, int)));
        break;
      case u'u':
        out.append(std::to_string(va_arg(args, unsigned)));
        break;
      case u'c': {
        // One byte, as the UTF-16 unit of the same value.
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(va_arg(args, int)));
        appendUtf8To(out, &unit, 1);
        break;
      }
      case u'%':
        out.push_back('%');
        break;
      default:
        out.push_back('%');
        appendUtf8To(out, p, 1);
        break;
    }
  }
  va_end(args);
  out.write();
}

}  // namespace kvr
