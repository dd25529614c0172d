#include "log_file.h"

#include <cstdint>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kvr_xr {

namespace {

// A game may run for days: the file stops growing at this size.
constexpr int64_t kMaxLogBytes = int64_t{8} << 20;

#if defined(_WIN32)

using FileHandle = HANDLE;
const FileHandle kNoFile = INVALID_HANDLE_VALUE;

// Every missing folder above `file` (the user's %APPDATA%\KestrabarVR).
void makeFolders(const std::string& file) {
  for (size_t at = file.find_first_of("\\/", 3); at != std::string::npos;
       at = file.find_first_of("\\/", at + 1)) {
    CreateDirectoryA(file.substr(0, at).c_str(), nullptr);
  }
}

// A regular file only: a link or junction is not followed, and a pipe or
// device of that name is refused. `size` gets its length.
FileHandle openFile(const std::string& path, int64_t* size) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER end{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      !SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END)) {
    CloseHandle(file);
    return kNoFile;
  }
  *size = end.QuadPart;
  return file;
}

bool truncateFile(FileHandle file) {
  return SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

void writeFile(FileHandle file, const std::string& text) {
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

#else

using FileHandle = int;
const FileHandle kNoFile = -1;

// Every missing folder above `file` (~/.config/kestrabarvr, ~/.config too).
void makeFolders(const std::string& file) {
  for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
    ::mkdir(file.substr(0, at).c_str(), 0700);
  }
}

// Never waits: non-blocking, so a FIFO without a reader fails at once, and
// only a regular file is kept; a symbolic link is not followed.
FileHandle openFile(const std::string& path, int64_t* size) {
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) return kNoFile;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  *size = info.st_size;
  return fd;
}

bool truncateFile(FileHandle fd) { return ftruncate(fd, 0) == 0; }

void writeFile(FileHandle fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

#endif

// Opened at its first line, closed never (the library's log thread may
// write to it until the process ends or the library shuts down). Allocated
// once and never freed, so that thread never meets a destroyed static while
// the process exits.
struct LayerLog {
  std::mutex mutex;
  std::string path;  // guarded by mutex, like the fields below
  bool chosen = false;
  FileHandle file = kNoFile;
  int64_t bytes = 0;
};

LayerLog& layerLog() {
  static LayerLog* const log = new LayerLog;
  return *log;
}

// Opens the file at the first line; false when there is none to write to.
bool ensureOpen(LayerLog& log) {
  if (log.file != kNoFile) return true;
  if (log.path.empty()) return false;
  makeFolders(log.path);
  log.file = openFile(log.path, &log.bytes);
  if (log.file != kNoFile && log.bytes > kMaxLogBytes / 2) {
    // An old log of an earlier run: start afresh.
    log.bytes = 0;
    if (!truncateFile(log.file)) log.bytes = kMaxLogBytes;
  }
  if (log.file == kNoFile) log.path.clear();  // no second try on every line
  return log.file != kNoFile;
}

}  // namespace

void setLogPath(const std::string& path) {
  LayerLog& log = layerLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.chosen) return;
  log.chosen = true;
  log.path = path;
}

void writeLog(const char* text) {
  LayerLog& log = layerLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.chosen = true;
  if (log.bytes >= kMaxLogBytes || !ensureOpen(log)) return;
  std::string line = text;
  log.bytes += static_cast<int64_t>(line.size());
  if (log.bytes >= kMaxLogBytes) line += "OpenXR layer : log full, no further lines\n";
  writeFile(log.file, line);
}

void logLine(const std::string& text) { writeLog(("OpenXR layer : " + text + "\n").c_str()); }

}  // namespace kvr_xr
