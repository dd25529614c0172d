// The formats of the two log functions, checked against their arguments by
// the compiler. A format is taken only from a string literal, and its
// conversions must take exactly the arguments given, by count and by type:
// anything else does not compile (the error names formatArgumentsDoNotMatch
// or formatConversionNotSupported). The same reading of a conversion serves
// the check at compile time and the formatting on the writer thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kvr::logformat {

// What a conversion takes from the arguments, as the C library reads it.
enum class Take : uint8_t {
  kNone,  // "%%", and a wide conversion the log copies as it stands
  kInt,
  kUnsigned,
  kLong,
  kULong,
  kLongLong,
  kULongLong,
  kSize,
  kSignedSize,
  kIntmax,
  kUintmax,
  kPtrdiff,
  kDouble,
  kText,  // narrow string
  kPointer,
  kWideText,
  kInvalid,  // what the log does not carry
};

// One conversion, from its '%' to its letter.
struct Conversion {
  size_t length = 1;
  int stars = 0;  // '*' width and precision, each an int argument first
  bool star_precision = false;
  int32_t precision = -1;  // a literal precision, or -1
  Take take = Take::kInvalid;
};

// Longest conversion the writer formats (flags, width, precision included).
constexpr size_t kMaxConversion = 32;

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr Take narrowTake(char letter, int longs, char size) {
  const bool is_signed = letter == 'd' || letter == 'i';
  if (is_signed || letter == 'u' || letter == 'x' || letter == 'X' || letter == 'o') {
    if (longs == 1) return is_signed ? Take::kLong : Take::kULong;
    if (longs == 2) return is_signed ? Take::kLongLong : Take::kULongLong;
    if (size == 'z') return is_signed ? Take::kSignedSize : Take::kSize;
    if (size == 'j') return is_signed ? Take::kIntmax : Take::kUintmax;
    if (size == 't') return is_signed ? Take::kPtrdiff : Take::kInvalid;
    if (size == 'L') return Take::kInvalid;
    return is_signed ? Take::kInt : Take::kUnsigned;  // also 'h' and "hh"
  }
  if (longs > 0 || size != 0) return Take::kInvalid;  // long double, wide characters
  switch (letter) {
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return Take::kDouble;
    case 'c':
      return Take::kInt;
    case 's':
      return Take::kText;
    case 'p':
      return Take::kPointer;
    default:  // %n, %m and anything unknown
      return Take::kInvalid;
  }
}

// Reads the narrow conversion at `p` (a '%').
constexpr Conversion narrowConversion(const char* p) {
  Conversion c;
  const char* const begin = p++;
  if (*p == '%') {
    c.length = 2;
    c.take = Take::kNone;
    return c;
  }
  while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') ++p;
  if (*p == '*') {
    ++c.stars;
    ++p;
  } else {
    while (isDigit(*p)) ++p;
  }
  if (*p == '$') return c;  // positional arguments
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++c.stars;
      c.star_precision = true;
      ++p;
    } else {
      c.precision = 0;
      while (isDigit(*p)) {
        if (c.precision < 100000) c.precision = c.precision * 10 + (*p - '0');
        ++p;
      }
    }
  }
  int longs = 0;
  char size = 0;
  for (;; ++p) {
    if (*p == 'l') {
      ++longs;
    } else if (*p == 'h' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L') {
      if (size != 0 && !(size == 'h' && *p == 'h')) return c;
      size = *p;
    } else {
      break;
    }
  }
  if (longs > 2 || (longs > 0 && size != 0) || *p == '\0') return c;
  c.length = static_cast<size_t>(p + 1 - begin);
  if (c.length < kMaxConversion) c.take = narrowTake(*p, longs, size);
  return c;
}

// Reads the wide conversion at `p` (a '%'): %s, %d, %i, %u, %c and %%; any
// other "%x", and a '%' at the end, stand as they are.
constexpr Conversion wideConversion(const char16_t* p) {
  Conversion c;
  c.take = Take::kNone;
  switch (p[1]) {
    case u's':
      c.take = Take::kWideText;
      break;
    case u'd':
    case u'i':
    case u'c':
      c.take = Take::kInt;
      break;
    case u'u':
      c.take = Take::kUnsigned;
      break;
    default:
      break;
  }
  c.length = p[1] == 0 ? 1 : 2;
  return c;
}

// An argument's type, as far as a conversion cares.
enum class ArgType : uint8_t {
  kPromoted,  // narrower than int: passed as an int
  kInt,
  kUInt,
  kLong,
  kULong,
  kLongLong,
  kULongLong,
  kDouble,
  kText,
  kWideText,
  kPointer,
  kOther,
};

// Text units are no numbers to print.
template <typename U>
constexpr bool kIsTextUnit = std::is_same_v<U, char16_t> || std::is_same_v<U, char32_t> ||
                             std::is_same_v<U, wchar_t> || std::is_same_v<U, char8_t>;

template <typename T>
constexpr ArgType argType() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_integral_v<U> && !kIsTextUnit<U> && sizeof(U) < sizeof(int)) {
    return ArgType::kPromoted;
  } else if constexpr (std::is_same_v<U, int>) {
    return ArgType::kInt;
  } else if constexpr (std::is_same_v<U, unsigned>) {
    return ArgType::kUInt;
  } else if constexpr (std::is_same_v<U, long>) {
    return ArgType::kLong;
  } else if constexpr (std::is_same_v<U, unsigned long>) {
    return ArgType::kULong;
  } else if constexpr (std::is_same_v<U, long long>) {
    return ArgType::kLongLong;
  } else if constexpr (std::is_same_v<U, unsigned long long>) {
    return ArgType::kULongLong;
  } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
    return ArgType::kDouble;
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return ArgType::kText;
  } else if constexpr (std::is_same_v<U, const char16_t*> || std::is_same_v<U, char16_t*>) {
    return ArgType::kWideText;
  } else if constexpr (std::is_pointer_v<U>) {
    return ArgType::kPointer;
  } else {
    return ArgType::kOther;
  }
}

constexpr bool takes(Take take, ArgType type) {
  switch (take) {
    case Take::kInt:
      return type == ArgType::kPromoted || type == ArgType::kInt;
    case Take::kUnsigned:
      return type == ArgType::kPromoted || type == ArgType::kUInt;
    case Take::kLong:
      return type == ArgType::kLong;
    case Take::kULong:
      return type == ArgType::kULong;
    case Take::kLongLong:
      return type == ArgType::kLongLong;
    case Take::kULongLong:
      return type == ArgType::kULongLong;
    case Take::kSize:
      return type == argType<size_t>();
    case Take::kSignedSize:
      return type == argType<std::make_signed_t<size_t>>();
    case Take::kIntmax:
      return type == argType<intmax_t>();
    case Take::kUintmax:
      return type == argType<uintmax_t>();
    case Take::kPtrdiff:
      return type == argType<ptrdiff_t>();
    case Take::kDouble:
      return type == ArgType::kDouble;
    case Take::kText:
      return type == ArgType::kText;
    case Take::kPointer:
      return type == ArgType::kPointer;
    case Take::kWideText:
      return type == ArgType::kWideText;
    default:
      return false;
  }
}

// Called only where a check fails: not constexpr, so the format does not
// compile, and the compiler's message names the fault.
void formatArgumentsDoNotMatch();
void formatConversionNotSupported();

// How much of a string argument is read: all of it, at most the int
// argument before it ("%.*s"), or a literal precision ("%.3s").
constexpr int32_t kWholeText = -1;
constexpr int32_t kStarLimit = -2;

// Walks `format` with `read` (narrowConversion or wideConversion) and checks
// each conversion against the argument types; the limits of the string
// arguments go to `limits`.
template <typename Char, size_t N, typename Read>
consteval void check(const Char* format, const std::array<ArgType, N>& types,
                     std::array<int32_t, N>& limits, Read read) {
  size_t next = 0;
  for (auto& limit : limits) limit = kWholeText;
  for (const Char* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    const Conversion c = read(p);
    if (c.take == Take::kInvalid) formatConversionNotSupported();
    for (int i = 0; i < c.stars; ++i, ++next) {
      if (next >= N || !takes(Take::kInt, types[next])) formatArgumentsDoNotMatch();
    }
    if (c.take != Take::kNone) {
      if (next >= N || !takes(c.take, types[next])) formatArgumentsDoNotMatch();
      if (c.take == Take::kText) limits[next] = c.star_precision ? kStarLimit : c.precision;
      ++next;
    }
    p += c.length - 1;
  }
  if (next != N) formatArgumentsDoNotMatch();
}

// A format of logNarrow or logWide for the arguments `Args`: built only from
// a literal, at compile time.
template <typename Char, typename... Args>
struct Format {
  template <size_t N>
  consteval Format(const Char (&literal)[N])
      : text(literal) {  // NOLINT(google-explicit-constructor)
    constexpr std::array<ArgType, sizeof...(Args)> types{argType<Args>()...};
    if constexpr (std::is_same_v<Char, char>) {
      check(literal, types, limits, narrowConversion);
    } else {
      check(literal, types, limits, wideConversion);
    }
  }
  const Char* text;
  std::array<int32_t, sizeof...(Args)> limits{};
};

template <typename... Args>
using NarrowFormat = Format<char, Args...>;
template <typename... Args>
using WideFormat = Format<char16_t, Args...>;

}  // namespace kvr::logformat
