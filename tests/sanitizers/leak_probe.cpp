// Leaks one block on purpose: under the asan test preset, LeakSanitizer must
// report it, or the suite's leak checking is off. The check is the
// recoverable one, which does nothing when leak checking is off.
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void* volatile g_sink = nullptr;

int main() {
  g_sink = std::malloc(64);
  g_sink = nullptr;  // the only reference is gone
  const int leaked = __lsan_do_recoverable_leak_check();
  std::printf("leak check found leaks: %d\n", leaked);
  std::fflush(stdout);
  // No second check at exit: the one above is what the test looks at.
  _exit(0);
}
