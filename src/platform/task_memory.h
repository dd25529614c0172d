// Blocks of text handed to the host, which frees them with the platform's
// matching call (free on Unix, CoTaskMemFree on Windows).
#pragma once

#include <cstddef>

namespace kvr::platform {

// Returns null when no block can be had.
void* taskMemAlloc(size_t size);
void taskMemFree(void* block);

}  // namespace kvr::platform
