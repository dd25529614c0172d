/*
 * Reads a disk file into a string, up to a byte limit, and reports whether it was whole, cut,
 * missing or not a regular file.
 */
#include "platform/file.h"

#include <windows.h>

#include "base/text.h"

namespace kvr::platform {

FileRead readSmallFile(const char* path, size_t limit, std::string* content) {
  // Cleared before the open, so a missing or refused file leaves it empty.
  content->clear();
  const std::u16string wide = fromUtf8(path);
  const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A directory cannot be opened this way: refused like other non-files.
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    // Failures other than a directory, such as denied access, count as missing.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? FileRead::kNotRegular
               : FileRead::kMissing;
  }
  // Pipes and character devices (CON, NUL, COM1) are not configuration.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return FileRead::kNotRegular;
  }
  // Room for one byte past the limit reveals a longer file: with limit 4, five bytes read give
  // kCut and are trimmed to 4.
  content->resize(limit + 1);
  size_t got = 0;
  while (got < content->size()) {
    DWORD n = 0;
    const DWORD part = static_cast<DWORD>(content->size() - got);
    if (!ReadFile(file, content->data() + got, part, &n, nullptr) || n == 0) break;
    got += n;
  }
  CloseHandle(file);
  const bool cut = got > limit;
  content->resize(cut ? limit : got);
  return cut ? FileRead::kCut : FileRead::kRead;
}

}  // namespace kvr::platform
