#include "platform/file.h"

#include <windows.h>

#include "base/text.h"

namespace kvr::platform {

namespace {

// What the C runtime's text mode makes of the bytes read (at most one more
// than `limit`): the text ends at the first Ctrl-Z, and CR LF is one line
// end. A text that ends within the limit was not cut.
FileRead endAsTextMode(size_t limit, std::string* content) {
  const size_t end_of_text = content->find('\x1A');
  bool cut = false;
  if (end_of_text != std::string::npos && end_of_text <= limit) {
    content->resize(end_of_text);
  } else if (content->size() > limit) {
    content->resize(limit);
    cut = true;
  }
  size_t kept = 0;
  for (size_t i = 0; i < content->size(); ++i) {
    if ((*content)[i] == '\r' && i + 1 < content->size() && (*content)[i + 1] == '\n') continue;
    (*content)[kept++] = (*content)[i];
  }
  content->resize(kept);
  return cut ? FileRead::kCut : FileRead::kRead;
}

}  // namespace

FileRead readSmallTextFile(const char* path, size_t limit, std::string* content) {
  content->clear();
  const std::u16string wide = fromUtf8(path);
  const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A directory cannot be opened this way: refused like other non-files.
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? FileRead::kNotRegular
               : FileRead::kMissing;
  }
  // Pipes and character devices (CON, NUL, COM1) are not configuration.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return FileRead::kNotRegular;
  }
  content->resize(limit + 1);
  size_t got = 0;
  while (got < content->size()) {
    DWORD n = 0;
    const DWORD part = static_cast<DWORD>(content->size() - got);
    if (!ReadFile(file, content->data() + got, part, &n, nullptr) || n == 0) break;
    got += n;
  }
  CloseHandle(file);
  content->resize(got);
  return endAsTextMode(limit, content);
}

}  // namespace kvr::platform
