// A global operator new that fails on request, for the tests of this folder.
#pragma once

#include <cstddef>

namespace kvr::test {

// The next allocation on this thread (of exactly `size` bytes, when given)
// throws std::bad_alloc. Other threads allocate as usual.
void failNextAllocation(size_t size = 0);
// Takes back a failure that has not happened yet.
void allowAllocations();
// Blocks allocated on this thread so far, less those freed on it: the same
// before and after a call that leaks nothing.
long liveAllocations();

}  // namespace kvr::test
