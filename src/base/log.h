// The diagnostic log: printf-style lines on standard output, used by every
// layer. Each message is formatted completely and written with one fwrite, so
// lines from different threads never mix.
#pragma once

namespace kvr {

// Narrow format: the C library's printf conversions.
void logNarrow(const char* format, ...) __attribute__((format(printf, 1, 2)));

// UTF-16 format, written as UTF-8. Conversions: %s (const char16_t*), %d and
// %i (int), %u (unsigned), %c (int, one byte), %%; anything else is copied.
void logWide(const char16_t* format, ...);

}  // namespace kvr
