// Leaks one block on purpose: under the asan test preset, LeakSanitizer must
// report it, or the suite's leak checking is off.
#include <cstdio>
#include <cstdlib>

void* volatile g_sink = nullptr;

int main() {
  g_sink = std::malloc(64);
  g_sink = nullptr;  // the only reference is gone
  std::puts("leaked 64 bytes");
  return 0;
}
