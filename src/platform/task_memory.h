// Blocks of text handed to the host, which frees them with the platform's
// matching call (free on Unix, CoTaskMemFree on Windows).
#pragma once

#include <cstddef>

namespace kvr::platform {

// Any thread, any lock; neither blocks. taskMemAlloc returns null when no
// block can be had; taskMemFree ignores null.
void* taskMemAlloc(size_t size);
void taskMemFree(void* block);

}  // namespace kvr::platform
