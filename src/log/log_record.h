// A record of one log call: which function, the format's address and each
// argument by its C++ type, a tag byte before its value. Strings are copied
// (the caller's buffer may be gone by the time the line is written). The
// calling thread only writes the record; the writer thread reads it back
// and formats the line (log/log_format_record.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "log/log_format.h"

namespace kvr {

enum class LogLevel : uint8_t;
void logSubmitRecord(LogLevel level, char* record, size_t length);

namespace logrecord {

constexpr char kNarrow = 'N';
constexpr char kWide = 'W';

enum Tag : char {
  kSigned = 'i',
  kUnsigned = 'u',
  kFloating = 'f',
  kText = 's',
  kWideText = 'w',
  kNullText = '0',
  kPointer = 'p',
};

// Room in front of a record for the queue's frame (LogQueue::kFrameBytes).
constexpr size_t kFrameRoom = 6;

// A record under construction: on the stack, so a command allocates
// nothing; a record too large for it moves to the heap.
class Builder {
 public:
  Builder(char flavour, const void* format) {
    put(&flavour, 1);
    put(&format, sizeof format);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  void put(const void* bytes, size_t length) {
    if (m_heap.empty() && length <= sizeof m_inline - m_length) {
      std::memcpy(m_inline + m_length, bytes, length);
      m_length += length;
      return;
    }
    if (m_heap.empty()) m_heap.assign(m_inline, m_length);
    m_heap.append(static_cast<const char*>(bytes), length);
  }

  // One argument; `limit` and `last_int` bound a string as its precision does.
  template <typename T>
  void argument(const T& value, int32_t limit, int64_t& last_int) {
    using D = std::decay_t<T>;
    if constexpr (std::is_integral_v<D>) {
      if constexpr (std::is_signed_v<D>) {
        last_int = static_cast<int64_t>(value);
        tagged(kSigned, last_int);
      } else {
        last_int = static_cast<int64_t>(value);
        tagged(kUnsigned, static_cast<uint64_t>(value));
      }
    } else if constexpr (std::is_floating_point_v<D>) {
      tagged(kFloating, static_cast<double>(value));
    } else if constexpr (logformat::argType<D>() == logformat::ArgType::kText) {
      const char* const text = value;
      size_t most = limit >= 0 ? static_cast<size_t>(limit) : SIZE_MAX;
      if (limit == logformat::kStarLimit && last_int >= 0) most = static_cast<size_t>(last_int);
      if constexpr (std::is_array_v<T>) most = std::min(most, std::extent_v<T>);
      putText(kText, text, text == nullptr ? 0 : strnlen(text, most), 1);
    } else if constexpr (logformat::argType<D>() == logformat::ArgType::kWideText) {
      const char16_t* const text = value;
      size_t units = 0;
      size_t most = std::is_array_v<T> ? std::extent_v<T> : SIZE_MAX;
      while (text != nullptr && units < most && text[units] != 0) ++units;
      putText(kWideText, text, units, sizeof(char16_t));
    } else {
      static_assert(std::is_pointer_v<D>, "checked by the format");
      tagged(kPointer, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
    }
  }

  void submit(LogLevel level) {
    if (m_heap.empty()) {
      logSubmitRecord(level, m_inline, m_length);
    } else {
      logSubmitRecord(level, m_heap.data(), m_heap.size());
    }
  }

 private:
  template <typename V>
  void tagged(Tag tag, V value) {
    put(&tag, 1);
    put(&value, sizeof value);
  }
  void putText(Tag tag, const void* text, size_t units, size_t unit_size) {
    if (text == nullptr) {
      const char null_tag = kNullText;
      put(&null_tag, 1);
      return;
    }
    const auto count = static_cast<uint32_t>(units);
    tagged(tag, count);
    put(text, units * unit_size);
  }

  char m_inline[512];
  size_t m_length = kFrameRoom;
  std::string m_heap;
};

// Reads a record back, in the order it was written.
class Reader {
 public:
  explicit Reader(std::string_view record) : m_record(record) {}

  template <typename V>
  bool value(V* out) {
    const char* at = bytes(sizeof(V));
    if (at == nullptr) return false;
    std::memcpy(out, at, sizeof(V));
    return true;
  }
  // `length` bytes of the record, or null when it is shorter than that.
  const char* bytes(size_t length) {
    if (length > m_record.size() - m_at) {
      m_at = m_record.size();
      return nullptr;
    }
    const char* at = m_record.data() + m_at;
    m_at += length;
    return at;
  }
  // The next argument: its tag ('\0' past the end), and its value.
  struct Argument {
    char tag = '\0';
    int64_t integer = 0;  // also an unsigned one, bit for bit, and a pointer
    double floating = 0;
    const char* text = nullptr;  // kText: bytes; kWideText: UTF-16 units, unaligned
    uint32_t units = 0;
  };
  Argument next() {
    Argument a;
    if (!value(&a.tag)) return a;
    bool ok = true;
    switch (a.tag) {
      case kSigned:
      case kUnsigned:
      case kPointer:
        ok = value(&a.integer);
        break;
      case kFloating:
        ok = value(&a.floating);
        break;
      case kText:
      case kWideText:
        ok = value(&a.units) &&
             (a.text = bytes(a.units * (a.tag == kText ? 1 : sizeof(char16_t)))) != nullptr;
        break;
      case kNullText:
        break;
      default:
        ok = false;
    }
    if (!ok) a.tag = '\0';
    return a;
  }

 private:
  std::string_view m_record;
  size_t m_at = 0;
};

}  // namespace logrecord
}  // namespace kvr
