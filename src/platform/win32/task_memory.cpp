// Texts handed to the host come from the COM task allocator, which .NET and
// native hosts free with CoTaskMemFree.
#include "platform/task_memory.h"

#include <objbase.h>

namespace kvr::platform {

void* taskMemAlloc(size_t size) { return CoTaskMemAlloc(size); }
void taskMemFree(void* block) { CoTaskMemFree(block); }

}  // namespace kvr::platform
