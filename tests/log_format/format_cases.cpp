// Calls of the two log functions that must not compile, one per case
// (check_format_case.sh compiles this file with -DCASE_<name>). The case
// `valid` holds every accepted form and must compile.
#include <cstddef>
#include <string>

#include "log/log.h"

namespace kvr {

// Pins down which pairs of format string and arguments the log functions accept at compile time.
// The preprocessor keeps one branch, so a build tests one case, and a build that names no known
// case stops at #error.
void formatCases(const char16_t* name, const char* text, long big) {
  constexpr LogLevel kL = LogLevel::kInfo;
#if defined(CASE_valid)
  logNarrow(kL, "%d|%i|%u|%x|%c|%hd|%hhu|%ld|%lld|%zu|%s|%.*s|%*d|%f|%p|%%\n", 1, 2, 3u, 4u, 'c',
            short{5}, static_cast<unsigned char>(6), big, 7LL, size_t{8}, text, 2, text, 4, 9, 1.5,
            static_cast<const void*>(text));
  // Five arguments serve this line: in the wide form %x and a lone % consume none, unlike %x in
  // the narrow call above.
  logWide(kL, u"%s|%d|%i|%u|%c|%x|%%|%\n", name, 1, 2, 3u, 'c');
  logNarrow(kL, "plain\n");
#elif defined(CASE_narrow_too_few)
  logNarrow(kL, "%d and %d\n", 1);
#elif defined(CASE_narrow_too_many)
  logNarrow(kL, "%d\n", 1, 2);
#elif defined(CASE_narrow_int_for_text)
  logNarrow(kL, "%s\n", 5);
#elif defined(CASE_narrow_double_for_int)
  logNarrow(kL, "%d\n", 1.5);
#elif defined(CASE_narrow_long_for_int)
  logNarrow(kL, "%d\n", big);
#elif defined(CASE_narrow_int_for_unsigned)
  // Signedness counts: -1 is an int, which %u must refuse.
  logNarrow(kL, "%u\n", -1);
#elif defined(CASE_narrow_string_object)
  logNarrow(kL, "%s\n", std::string("x"));
#elif defined(CASE_narrow_wide_text)
  logNarrow(kL, "%s\n", name);
#elif defined(CASE_narrow_star_needs_int)
  // The star consumes its own argument before the text, and that must be an int, not size_t.
  logNarrow(kL, "%.*s\n", size_t{2}, text);
#elif defined(CASE_narrow_positional)
  logNarrow(kL, "%1$d\n", 1);
#elif defined(CASE_narrow_n)
  int written = 0;
  logNarrow(kL, "ab%n\n", &written);
#elif defined(CASE_narrow_long_double)
  logNarrow(kL, "%Lf\n", 1.0L);
#elif defined(CASE_narrow_trailing_percent)
  logNarrow(kL, "100%");
#elif defined(CASE_narrow_not_literal)
  const char* format = "%d\n";
  logNarrow(kL, format, 1);
#elif defined(CASE_wide_too_few)
  logWide(kL, u"%s in %d\n", name);
#elif defined(CASE_wide_narrow_text)
  logWide(kL, u"%s\n", text);
#elif defined(CASE_wide_text_for_int)
  logWide(kL, u"%d\n", name);
#elif defined(CASE_wide_not_literal)
  // An array, as a literal is, but a local one without constexpr, so its text is no constant
  // expression.
  const char16_t format[] = u"%s\n";
  logWide(kL, format, name);
#else
#error "no case given"
#endif
}

}  // namespace kvr
