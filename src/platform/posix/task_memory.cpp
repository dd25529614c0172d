#include "platform/task_memory.h"

#include <cstdlib>

namespace kvr::platform {

// .NET and Mono free returned strings with free() on Unix.
void* taskMemAlloc(size_t size) { return std::malloc(size); }
void taskMemFree(void* block) { std::free(block); }

}  // namespace kvr::platform
