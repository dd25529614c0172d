// Kept in a file of its own, so no caller sees the definitions inlined.
#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_armed = false;
thread_local size_t t_fail_size = 0;  // 0: any size
thread_local long t_live = 0;         // blocks this thread allocated less those it freed
}  // namespace

namespace kvr::test {
void failNextAllocation(size_t size) {
  t_fail_size = size;
  t_armed = true;
}
void allowAllocations() { t_armed = false; }
long liveAllocations() { return t_live; }
}  // namespace kvr::test

void* operator new(size_t size) {
  if (t_armed && (t_fail_size == 0 || size == t_fail_size)) {
    t_armed = false;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) {
    ++t_live;
    return block;
  }
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  if (block != nullptr) --t_live;
  std::free(block);
}
void operator delete(void* block, size_t) noexcept { operator delete(block); }
