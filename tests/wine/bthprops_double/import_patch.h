// Replaces one import entry of one loaded module: the module's own pointer to
// a function of another DLL, and nothing else in the process.
#pragma once

#include <windows.h>

namespace kvr::bthdouble {

// Points the import of `function` from `dll` (case-insensitive) in `module`
// at `replacement` and returns the address it held, or null when the module
// does not import that function by that name.
void* patchImport(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace kvr::bthdouble
