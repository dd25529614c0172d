// Full Windows name of a pipe ("\\.\pipe\" and the name), shared by the
// client and the server side. No Windows types in this header.
#pragma once

#include <string>

namespace kvr::platform::win32 {

// Empty for a null, empty or too long name (UTF-8, without the prefix).
std::u16string fullPipeName(const char* name);

}  // namespace kvr::platform::win32
