#include "log_file.h"

#include <cstdint>
#include <cstring>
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

// Opens the file at `path` for appending, cut back to nothing when an
// earlier run left it over half of `max_bytes`; `size` gets what it holds
// (`max_bytes` when it could not be cut back).
FileHandle openLog(const std::string& path, int64_t max_bytes, int64_t* size) {
  makeFolders(path);
  const FileHandle file = openFile(path, size);
  if (file != kNoFile && *size > max_bytes / 2) *size = truncateFile(file) ? 0 : max_bytes;
  return file;
}

void closeFile(FileHandle file) {
#if defined(_WIN32)
  CloseHandle(file);
#else
  ::close(file);
#endif
}

const char kFullLine[] = "OpenXR layer : log full, no further lines\n";

}  // namespace

struct LogFile::State {
  explicit State(int64_t max) : max_bytes(max) {}

  const int64_t max_bytes;
  std::mutex mutex;
  std::string path;  // guarded by mutex, like the fields below
  bool chosen = false;
  FileHandle file = kNoFile;
  int64_t bytes = 0;  // in the file and queued for it
  bool full = false;
  std::string queued;    // taken out and written by the thread that is writing
  bool writing = false;  // a thread is writing; others only add to `queued`

  // Counts `text` against the limit and queues it; the line that reaches
  // the limit is followed by one that says so.
  void admit(const char* text, size_t length) {
    bytes += static_cast<int64_t>(length);
    queued.append(text, length);
    noteIfFull();
  }

  void noteIfFull() {
    if (full || bytes < max_bytes) return;
    full = true;
    queued += kFullLine;
  }

  // Writes out what is queued, and what is queued meanwhile, until nothing
  // is left; the lock is let go for the open and every write.
  void writeQueued(std::unique_lock<std::mutex>& lock) {
    std::string batch;
    for (;;) {
      if (file == kNoFile) {
        const std::string to_open = path;
        lock.unlock();
        int64_t size = 0;
        const FileHandle opened = openLog(to_open, max_bytes, &size);
        lock.lock();
        if (opened == kNoFile) {
          path.clear();  // no second try on every line
          queued.clear();
          writing = false;
          return;
        }
        file = opened;
        bytes += size;
        noteIfFull();
      }
      batch.swap(queued);
      if (batch.empty()) {
        writing = false;
        return;
      }
      const FileHandle target = file;
      lock.unlock();
      writeFile(target, batch);
      batch.clear();
      lock.lock();
    }
  }
};

LogFile::LogFile(int64_t max_bytes) : m_state(std::make_unique<State>(max_bytes)) {}

LogFile::~LogFile() {
  if (m_state->file != kNoFile) closeFile(m_state->file);
}

void LogFile::setPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->chosen) return;
  m_state->chosen = true;
  m_state->path = path;
}

void LogFile::write(const char* text) {
  if (text == nullptr) return;
  const size_t length = std::strlen(text);
  State& state = *m_state;
  std::unique_lock<std::mutex> lock(state.mutex);
  state.chosen = true;
  if (state.full || state.path.empty()) return;
  state.admit(text, length);
  if (state.writing) return;  // the writing thread takes it
  state.writing = true;
  state.writeQueued(lock);
}

LogFile& layerLog() {
  // Allocated once and never freed, so the library's log thread never meets
  // a destroyed static while the process exits.
  static LogFile* const log = new LogFile(kMaxLogBytes);
  return *log;
}

void setLogPath(const std::string& path) { layerLog().setPath(path); }

void writeLog(const char* text) { layerLog().write(text); }

void logLine(const std::string& text) { writeLog(("OpenXR layer : " + text + "\n").c_str()); }

}  // namespace kvr_xr
