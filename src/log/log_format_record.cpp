// The writer's side of a record: the format is read here, on the writer
// thread, with the arguments as the call recorded them, so a line reads
// exactly as if it had been formatted at the call. Narrow conversions go
// through the C library one at a time; wide ones are few and done here.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text.h"
#include "log/log.h"
#include "log/log_format.h"
#include "log/log_record.h"

namespace kvr {

namespace {

using logformat::Conversion;
using logformat::Take;
using Argument = logrecord::Reader::Argument;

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
bool appendConversion(std::string& out, const char* piece, const int* stars, int count, T value) {
  if (count == 0) return appendPiece(out, piece, value);
  if (count == 1) return appendPiece(out, piece, stars[0], value);
  return appendPiece(out, piece, stars[0], stars[1], value);
}

bool isInteger(const Argument& a) {
  return a.tag == logrecord::kSigned || a.tag == logrecord::kUnsigned;
}

// The recorded argument as the C type the conversion takes; false when the
// record does not hold what the format says (it always does: the compiler
// checked the call).
bool appendArgument(std::string& out, const char* piece, const Conversion& c, const int* stars,
                    const Argument& a, std::string& text) {
  const auto convert = [&](auto value) {
    return appendConversion(out, piece, stars, c.stars, value);
  };
  switch (c.take) {
    case Take::kInt:
      return isInteger(a) && convert(static_cast<int>(a.integer));
    case Take::kUnsigned:
      return isInteger(a) && convert(static_cast<unsigned>(a.integer));
    case Take::kLong:
      return isInteger(a) && convert(static_cast<long>(a.integer));
    case Take::kULong:
      return isInteger(a) && convert(static_cast<unsigned long>(a.integer));
    case Take::kLongLong:
      return isInteger(a) && convert(static_cast<long long>(a.integer));
    case Take::kULongLong:
      return isInteger(a) && convert(static_cast<unsigned long long>(a.integer));
    case Take::kSize:
      return isInteger(a) && convert(static_cast<size_t>(a.integer));
    case Take::kSignedSize:
      return isInteger(a) && convert(static_cast<std::make_signed_t<size_t>>(a.integer));
    case Take::kIntmax:
      return isInteger(a) && convert(static_cast<intmax_t>(a.integer));
    case Take::kUintmax:
      return isInteger(a) && convert(static_cast<uintmax_t>(a.integer));
    case Take::kPtrdiff:
      return isInteger(a) && convert(static_cast<ptrdiff_t>(a.integer));
    case Take::kDouble:
      return a.tag == logrecord::kFloating && convert(a.floating);
    case Take::kPointer:
      return a.tag == logrecord::kPointer &&
             // NOLINTNEXTLINE(performance-no-int-to-ptr): printed by %p, never used
             convert(reinterpret_cast<void*>(static_cast<uintptr_t>(a.integer)));
    case Take::kText:
      if (a.tag == logrecord::kNullText) return convert(static_cast<const char*>(nullptr));
      if (a.tag != logrecord::kText) return false;
      // Terminated for the C library; the precision applies to the copy.
      text.assign(a.text, a.units);
      return convert(text.c_str());
    default:
      return false;
  }
}

void formatNarrow(const char* format, logrecord::Reader& record, std::string& out) {
  const size_t start = out.size();
  std::string text;
  const char* literal = format;
  for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(literal, '%')) {
    out.append(literal, static_cast<size_t>(p - literal));
    const Conversion c = logformat::narrowConversion(p);
    literal = p + c.length;
    if (c.take == Take::kNone) {
      out.push_back('%');
      continue;
    }
    char piece[logformat::kMaxConversion];
    std::memcpy(piece, p, c.length);
    piece[c.length] = '\0';
    int stars[2] = {0, 0};
    bool ok = c.take != Take::kInvalid;
    for (int i = 0; ok && i < c.stars; ++i) {
      const Argument star = record.next();
      ok = isInteger(star);
      stars[i] = static_cast<int>(star.integer);
    }
    if (!ok || !appendArgument(out, piece, c, stars, record.next(), text)) {
      out.resize(start);  // the C library refused it, or a record out of shape: no line
      return;
    }
  }
  out.append(literal);
}

void formatWide(const char16_t* format, logrecord::Reader& record, std::string& out) {
  std::u16string units;  // a wide argument, aligned
  for (const char16_t* p = format; *p != 0;) {
    if (*p != u'%') {
      // A run of literal text, keeping surrogate pairs together.
      const char16_t* start = p;
      while (*p != 0 && *p != u'%') ++p;
      appendUtf8(out, start, static_cast<size_t>(p - start));
      continue;
    }
    const Conversion c = logformat::wideConversion(p);
    const char16_t letter = p[1];
    p += c.length;
    if (c.take == Take::kNone) {
      if (letter != u'%') appendUtf8(out, p - c.length, c.length);  // stands as it is
      if (letter == u'%') out.push_back('%');
      continue;
    }
    const Argument a = record.next();
    if (c.take == Take::kWideText) {
      if (a.tag == logrecord::kNullText) {
        out.append("(null)");
      } else if (a.tag == logrecord::kWideText) {
        units.resize(a.units);
        std::memcpy(units.data(), a.text, a.units * sizeof(char16_t));
        appendUtf8(out, units.data(), units.size());
      }
    } else if (isInteger(a) && letter == u'c') {
      // One byte, as the UTF-16 unit of the same value.
      const auto unit = static_cast<char16_t>(static_cast<unsigned char>(a.integer));
      appendUtf8(out, &unit, 1);
    } else if (isInteger(a)) {
      out.append(c.take == Take::kUnsigned ? std::to_string(static_cast<unsigned>(a.integer))
                                           : std::to_string(static_cast<int>(a.integer)));
    }
  }
}

}  // namespace

void logFormatRecord(std::string_view record, std::string& out) {
  logrecord::Reader reader(record);
  char flavour = 0;
  const void* format = nullptr;
  if (!reader.value(&flavour) || !reader.value(&format) || format == nullptr) return;
  if (flavour == logrecord::kNarrow) {
    formatNarrow(static_cast<const char*>(format), reader, out);
  } else if (flavour == logrecord::kWide) {
    formatWide(static_cast<const char16_t*>(format), reader, out);
  }
}

}  // namespace kvr
