// The log's front end. A logging thread walks the format only to take its
// arguments: each one is copied into a record on the stack (strings by
// value, as the caller's buffer may be gone by the time the line is
// written), and the record is queued. The writer thread walks the same
// format again with the recorded arguments and produces the text, so a line
// reads exactly as if it had been formatted at the call. A line whose
// record does not fit the stack buffer, or whose format uses a conversion
// the record cannot carry, is formatted at the call instead.
#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text.h"
#include "log/log_queue.h"

namespace kvr {

namespace {

constexpr char kNarrow = 'N';
constexpr char kWide = 'W';
// A string argument that was a null pointer.
constexpr uint32_t kNullText = 0xFFFFFFFFu;

// ---- Records -------------------------------------------------------------

// A record under construction, on the stack: the command path allocates
// nothing. Once something does not fit, the record is given up.
class RecordBuffer {
 public:
  void put(const void* bytes, size_t length) {
    if (length > sizeof m_bytes - m_length) {
      m_full = true;
      return;
    }
    std::memcpy(m_bytes + m_length, bytes, length);
    m_length += length;
  }
  template <typename T>
  void putValue(T value) {
    put(&value, sizeof value);
  }
  bool full() const { return m_full; }
  void submit() { logSubmitRecord(LogLevel::kInfo, m_bytes, m_length); }

 private:
  char m_bytes[768];
  // The queue's frame goes in front of the record.
  size_t m_length = LogQueue::kFrameBytes;
  bool m_full = false;
};

// Reads a record back, in the order it was written.
class RecordReader {
 public:
  explicit RecordReader(std::string_view record) : m_record(record) {}
  template <typename T>
  T value() {
    T v{};
    take(&v, sizeof v);
    return v;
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

 private:
  void take(void* out, size_t length) {
    const char* at = bytes(length);
    if (at != nullptr) std::memcpy(out, at, length);
  }

  std::string_view m_record;
  size_t m_at = 0;
};

// ---- Narrow formats ------------------------------------------------------

// What a conversion takes from the arguments.
enum Take : uint64_t {
  kTakeNone = 0,  // "%%"
  kTakeInt,
  kTakeUnsigned,
  kTakeLong,
  kTakeULong,
  kTakeLongLong,
  kTakeULongLong,
  kTakeSize,
  kTakeIntmax,
  kTakeUintmax,
  kTakePtrdiff,
  kTakeDouble,
  kTakeLongDouble,
  kTakePointer,
  kTakeText,         // narrow string
  kTakeLimitedText,  // narrow string, at most the previous int's bytes
  kTakeWideText,
};
// One conversion of a narrow format, from its '%' to its conversion letter.
struct Conversion {
  const char* begin = nullptr;
  const char* end = nullptr;  // one past the conversion letter
  int stars = 0;              // '*' widths and precisions, in order
  bool star_precision = false;
  int precision = -1;  // a literal precision, or -1
  Take take = kTakeNone;
};

constexpr size_t kMaxConversion = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the conversion at `p` (a '%'). False for what a record cannot
// carry: positional arguments, %n, %m, wide characters and strings, and
// anything the C library would not take.
bool parseConversion(const char* p, Conversion& conversion) {
  conversion = Conversion{};
  conversion.begin = p++;
  if (*p == '%') {
    conversion.end = p + 1;
    return true;
  }
  while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') ++p;
  if (*p == '*') {
    ++conversion.stars;
    ++p;
  } else {
    while (isDigit(*p)) ++p;
  }
  if (*p == '$') return false;
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++conversion.stars;
      conversion.star_precision = true;
      ++p;
    } else {
      int precision = 0;
      while (isDigit(*p)) {
        if (precision < 100000) precision = precision * 10 + (*p - '0');
        ++p;
      }
      conversion.precision = precision;
    }
  }
  int longs = 0;
  char size = 0;  // 'h', 'z', 'j', 't' or 'L'
  for (;; ++p) {
    if (*p == 'l') {
      ++longs;
    } else if (*p == 'h' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L') {
      size = *p;
    } else {
      break;
    }
  }
  if (longs > 2 || (longs > 0 && size != 0)) return false;
  const char letter = *p;
  switch (letter) {
    case 'd':
    case 'i':
      conversion.take = longs == 1    ? kTakeLong
                        : longs == 2  ? kTakeLongLong
                        : size == 'z' ? kTakeSize
                        : size == 'j' ? kTakeIntmax
                        : size == 't' ? kTakePtrdiff
                        : size == 'L' ? kTakeLongLong
                                      : kTakeInt;
      break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      conversion.take = longs == 1    ? kTakeULong
                        : longs == 2  ? kTakeULongLong
                        : size == 'z' ? kTakeSize
                        : size == 'j' ? kTakeUintmax
                        : size == 't' ? kTakePtrdiff
                        : size == 'L' ? kTakeULongLong
                                      : kTakeUnsigned;
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (longs > 0 || (size != 0 && size != 'L')) return false;
      conversion.take = size == 'L' ? kTakeLongDouble : kTakeDouble;
      break;
    case 'c':
      if (longs > 0 || size != 0) return false;
      conversion.take = kTakeInt;
      break;
    case 's':
      if (longs > 0 || size != 0) return false;
      conversion.take = kTakeText;
      break;
    case 'p':
      if (longs > 0 || size != 0) return false;
      conversion.take = kTakePointer;
      break;
    default:
      return false;
  }
  conversion.end = p + 1;
  return static_cast<size_t>(conversion.end - conversion.begin) < kMaxConversion;
}

// ---- Argument signatures -------------------------------------------------
// What a format takes from its arguments, in order, 5 bits per take: worked
// out once per format and kept in a small table, so a line that is logged
// again (every command's are) copies its arguments without reading its
// format.

constexpr int kTakeBits = 5;
constexpr int kMaxTakes = 12;
// A format whose takes do not fit a signature, or that a record cannot carry.
constexpr uint64_t kNoSignature = ~uint64_t{0};

class SignatureBuilder {
 public:
  void add(uint64_t take) {
    if (m_count == kMaxTakes) {
      m_overflow = true;
      return;
    }
    m_signature |= take << (kTakeBits * m_count++);
  }
  uint64_t signature() const { return m_overflow ? kNoSignature : m_signature; }

 private:
  uint64_t m_signature = 0;
  int m_count = 0;
  bool m_overflow = false;
};

uint64_t narrowSignature(const char* format) {
  SignatureBuilder takes;
  Conversion conversion;
  for (const char* p = std::strchr(format, '%'); p != nullptr;
       p = std::strchr(conversion.end, '%')) {
    if (!parseConversion(p, conversion)) return kNoSignature;
    for (int i = 0; i < conversion.stars; ++i) takes.add(kTakeInt);
    if (conversion.take == kTakeText) {
      // A literal precision is not kept in a signature.
      if (conversion.precision >= 0) return kNoSignature;
      if (conversion.star_precision) conversion.take = kTakeLimitedText;
    }
    if (conversion.take != kTakeNone) takes.add(conversion.take);
  }
  return takes.signature();
}

// As walkWide takes them.
uint64_t wideSignature(const char16_t* format) {
  SignatureBuilder takes;
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') continue;
    ++p;
    if (*p == 0) break;
    if (*p == u's') takes.add(kTakeWideText);
    if (*p == u'd' || *p == u'i' || *p == u'c') takes.add(kTakeInt);
    if (*p == u'u') takes.add(kTakeUnsigned);
  }
  return takes.signature();
}

// Copies the arguments a signature names into the record; false when they
// do not fit.
bool recordTakes(uint64_t signature, va_list* args, RecordBuffer& record) {
  int last_int = -1;
  for (; signature != 0; signature >>= kTakeBits) {
    switch (signature & ((uint64_t{1} << kTakeBits) - 1)) {
      case kTakeInt:
        last_int = va_arg(*args, int);
        record.putValue(last_int);
        break;
      case kTakeUnsigned:
        record.putValue(va_arg(*args, unsigned));
        break;
      case kTakeLong:
        record.putValue(va_arg(*args, long));
        break;
      case kTakeULong:
        record.putValue(va_arg(*args, unsigned long));
        break;
      case kTakeLongLong:
        record.putValue(va_arg(*args, long long));
        break;
      case kTakeULongLong:
        record.putValue(va_arg(*args, unsigned long long));
        break;
      case kTakeSize:
        record.putValue(va_arg(*args, size_t));
        break;
      case kTakeIntmax:
        record.putValue(va_arg(*args, intmax_t));
        break;
      case kTakeUintmax:
        record.putValue(va_arg(*args, uintmax_t));
        break;
      case kTakePtrdiff:
        record.putValue(va_arg(*args, ptrdiff_t));
        break;
      case kTakeDouble:
        record.putValue(va_arg(*args, double));
        break;
      case kTakeLongDouble:
        record.putValue(va_arg(*args, long double));
        break;
      case kTakePointer:
        record.putValue(va_arg(*args, void*));
        break;
      case kTakeText:
      case kTakeLimitedText: {
        const char* text = va_arg(*args, const char*);
        if (text == nullptr) {
          record.putValue(kNullText);
          break;
        }
        // Only what the precision lets through is read, as printf does: the
        // text need not be terminated beyond it.
        const bool limited = (signature & 31) == kTakeLimitedText && last_int >= 0;
        const size_t length =
            limited ? strnlen(text, static_cast<size_t>(last_int)) : std::strlen(text);
        record.putValue(static_cast<uint32_t>(length));
        record.put(text, length);
        break;
      }
      case kTakeWideText: {
        const char16_t* text = va_arg(*args, const char16_t*);
        if (text == nullptr) {
          record.putValue(kNullText);
          break;
        }
        size_t units = 0;
        while (text[units] != 0) ++units;
        record.putValue(static_cast<uint32_t>(units));
        record.put(text, units * sizeof(char16_t));
        break;
      }
      default:
        break;
    }
  }
  return !record.full();
}

// The signatures of recent formats, by the format's address. A slot is
// claimed (kBusy) while it changes, so a reader that finds the same address
// before and after reading the signature has the signature of that format.
constexpr size_t kSignatureSlots = 256;
const char kBusyMarker = 0;
const void* const kBusy = &kBusyMarker;
std::atomic<const void*> g_signature_keys[kSignatureSlots];
std::atomic<uint64_t> g_signatures[kSignatureSlots];

template <typename Compute>
uint64_t signatureOf(const void* format, Compute compute) {
  const auto address = reinterpret_cast<uintptr_t>(format);
  const size_t slot = ((address >> 3) ^ (address >> 12)) % kSignatureSlots;
  std::atomic<const void*>& key = g_signature_keys[slot];
  if (key.load() == format) {
    const uint64_t signature = g_signatures[slot].load();
    if (key.load() == format) return signature;
  }
  const uint64_t signature = compute();
  if (signature == kNoSignature) return signature;
  const void* seen = key.load();
  if (seen != kBusy && key.compare_exchange_strong(seen, kBusy)) {
    g_signatures[slot].store(signature);
    key.store(format);
  }
  return signature;
}

// Appends one conversion formatted by the C library; false on its error.
bool appendPiece(std::string& out, const char* piece, ...) {
  char small[256];
  va_list args;
  va_start(args, piece);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof small, piece, args);
  va_end(args);
  if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
    out.append(small, static_cast<size_t>(needed));
  } else if (needed >= 0) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(needed) + 1);
    std::vsnprintf(out.data() + at, static_cast<size_t>(needed) + 1, piece, copy);
    out.resize(at + static_cast<size_t>(needed));
  }
  va_end(copy);
  return needed >= 0;
}

// One conversion with its '*' values before the argument itself.
template <typename T>
bool appendConversion(std::string& out, const char* conversion, const int* stars, int count,
                      T value) {
  if (count == 0) return appendPiece(out, conversion, value);
  if (count == 1) return appendPiece(out, conversion, stars[0], value);
  return appendPiece(out, conversion, stars[0], stars[1], value);
}

void formatNarrow(const char* format, RecordReader& args, std::string& out) {
  const size_t start = out.size();
  std::string text;  // a string argument, terminated for the C library
  const char* literal = format;
  Conversion conversion;
  for (const char* p = std::strchr(format, '%'); p != nullptr;
       p = std::strchr(conversion.end, '%')) {
    out.append(literal, static_cast<size_t>(p - literal));
    if (!parseConversion(p, conversion)) break;  // cannot happen: the record was made
    literal = conversion.end;
    char piece[kMaxConversion];
    const size_t length = static_cast<size_t>(conversion.end - conversion.begin);
    std::memcpy(piece, conversion.begin, length);
    piece[length] = '\0';
    int stars[2] = {0, 0};
    for (int i = 0; i < conversion.stars; ++i) stars[i] = args.value<int>();
    bool ok = true;
    switch (conversion.take) {
      case kTakeNone:
        out.push_back('%');
        break;
      case kTakeInt:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<int>());
        break;
      case kTakeUnsigned:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<unsigned>());
        break;
      case kTakeLong:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<long>());
        break;
      case kTakeULong:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<unsigned long>());
        break;
      case kTakeLongLong:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<long long>());
        break;
      case kTakeULongLong:
        ok =
            appendConversion(out, piece, stars, conversion.stars, args.value<unsigned long long>());
        break;
      case kTakeSize:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<size_t>());
        break;
      case kTakeIntmax:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<intmax_t>());
        break;
      case kTakeUintmax:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<uintmax_t>());
        break;
      case kTakePtrdiff:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<ptrdiff_t>());
        break;
      case kTakeDouble:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<double>());
        break;
      case kTakeLongDouble:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<long double>());
        break;
      case kTakePointer:
        ok = appendConversion(out, piece, stars, conversion.stars, args.value<void*>());
        break;
      case kTakeText:
      case kTakeLimitedText: {
        const auto units = args.value<uint32_t>();
        const char* value = nullptr;
        if (units != kNullText) {
          const char* bytes = args.bytes(units);
          text.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? units : 0);
          value = text.c_str();
        }
        ok = appendConversion(out, piece, stars, conversion.stars, value);
        break;
      }
      case kTakeWideText:
        break;
    }
    if (!ok) {  // the C library refused it: the line is not written
      out.resize(start);
      return;
    }
  }
  out.append(literal);
}

// Formats a narrow line at the call: for formats a record cannot carry.
void submitNarrowNow(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
    if (needed > 0) logSubmit(LogLevel::kInfo, small, static_cast<size_t>(needed));
  } else if (needed > 0) {
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, copy);
    logSubmit(LogLevel::kInfo, big.data(), static_cast<size_t>(needed));
  }
  va_end(copy);
}

// ---- Wide formats --------------------------------------------------------

// Walks a wide format: literal runs and conversions go to `out`, the
// arguments come from `args`. The same walk records the arguments at the
// call (with an output that keeps nothing) and formats the line in the
// writer.
template <typename Args, typename Out>
void walkWide(const char16_t* format, Args& args, Out& out) {
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%' || p[1] == 0) {
      // A run of literal text, keeping surrogate pairs together.
      const char16_t* start = p;
      while (p[1] != 0 && p[1] != u'%') ++p;
      out.utf16(start, static_cast<size_t>(p - start + 1));
      continue;
    }
    ++p;
    switch (*p) {
      case u's': {
        size_t units = 0;
        const char16_t* text = args.text(&units);
        if (text == nullptr) {
          out.bytes("(null)");
        } else {
          out.utf16(text, units);
        }
        break;
      }
      case u'd':
      case u'i':
        out.number(args.integer());
        break;
      case u'u':
        out.number(args.unsignedInteger());
        break;
      case u'c': {
        // One byte, as the UTF-16 unit of the same value.
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(args.integer()));
        out.utf16(&unit, 1);
        break;
      }
      case u'%':
        out.bytes("%");
        break;
      default:
        out.bytes("%");
        out.utf16(p, 1);
        break;
    }
  }
}

// A line formatted at the call, straight from the arguments: for records
// too large for the stack buffer, and formats with more arguments than a
// signature holds.
class CallArgs {
 public:
  explicit CallArgs(va_list* args) : m_args(args) {}
  const char16_t* text(size_t* units) {
    const char16_t* text = va_arg(*m_args, const char16_t*);
    if (text != nullptr) *units = utf16Length(text);
    return text;
  }
  int integer() { return va_arg(*m_args, int); }
  unsigned unsignedInteger() { return va_arg(*m_args, unsigned); }

 private:
  va_list* m_args;
};

// In the writer: the arguments as recorded.
class RecordedArgs {
 public:
  explicit RecordedArgs(RecordReader& reader) : m_reader(reader) {}
  const char16_t* text(size_t* units) {
    const auto count = m_reader.value<uint32_t>();
    if (count == kNullText) return nullptr;
    const char* bytes = m_reader.bytes(count * sizeof(char16_t));
    if (bytes == nullptr) {
      *units = 0;
      return u"";
    }
    // The record's bytes need not be aligned for char16_t.
    m_text.resize(count);
    std::memcpy(m_text.data(), bytes, count * sizeof(char16_t));
    *units = count;
    return m_text.data();
  }
  int integer() { return m_reader.value<int>(); }
  unsigned unsignedInteger() { return m_reader.value<unsigned>(); }

 private:
  RecordReader& m_reader;
  std::u16string m_text;
};

struct TextOutput {
  std::string& out;
  void utf16(const char16_t* text, size_t units) { appendUtf8(out, text, units); }
  void bytes(const char* text) { out.append(text); }
  template <typename T>
  void number(T value) {
    out.append(std::to_string(value));
  }
};

// Queues the record of one line; formats the line at the call (from
// `now`, a copy of the arguments) when no record can carry it.
template <typename Char, typename Signature, typename Now>
void queueOrFormatNow(char flavour, const Char* format, va_list* args, va_list* now,
                      Signature signature_of, Now format_now) {
  RecordBuffer record;
  record.putValue(flavour);
  record.putValue(format);
  const uint64_t signature = signatureOf(format, [&] { return signature_of(format); });
  if (signature != kNoSignature && recordTakes(signature, args, record)) {
    record.submit();
  } else {
    format_now(format, now);
  }
}

}  // namespace

void logNarrow(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  queueOrFormatNow(kNarrow, format, &args, &copy, narrowSignature,
                   [](const char* f, va_list* now) { submitNarrowNow(f, *now); });
  va_end(copy);
  va_end(args);
}

void logWide(const char16_t* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  queueOrFormatNow(kWide, format, &args, &copy, wideSignature, [](const char16_t* f, va_list* now) {
    CallArgs call(now);
    std::string text;
    TextOutput out{text};
    walkWide(f, call, out);
    if (!text.empty()) logSubmit(LogLevel::kInfo, text.data(), text.size());
  });
  va_end(copy);
  va_end(args);
}

void logFormatRecord(std::string_view record, std::string& out) {
  RecordReader reader(record);
  const char flavour = reader.value<char>();
  if (flavour == kNarrow) {
    const char* format = reader.value<const char*>();
    if (format != nullptr) formatNarrow(format, reader, out);
  } else if (flavour == kWide) {
    const char16_t* format = reader.value<const char16_t*>();
    RecordedArgs args(reader);
    TextOutput text{out};
    if (format != nullptr) walkWide(format, args, text);
  }
}

}  // namespace kvr
