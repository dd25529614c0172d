// Where the diagnostic log goes: standard output or a file the user chose.
// Only the log's writer thread writes through these. One backend defines
// them per library target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvr::platform {

// A log destination; distinct from the other handle types.
enum class LogOutput : uint64_t {};
constexpr LogOutput kNoLogOutput = static_cast<LogOutput>(~uint64_t{0});

// The environment variable KESTRABAR_LOG as UTF-8, read from the process's
// environment as it is now (on Windows also when the host set it with
// SetEnvironmentVariableW after start-up); empty when unset.
std::string logSetting();
// The process's standard output (which may be closed or missing: writes to
// it then fail quietly).
LogOutput logStandardOutput();
// Opens `path` (UTF-8) for appending, creating it if missing; kNoLogOutput
// and the system's error code in `error` when it cannot be opened.
LogOutput logOpenFile(const char* path, int* error);
// Writes all `length` bytes, or fewer when the destination fails; false
// then. A reader that went away gives an error, never a signal.
bool logWrite(LogOutput output, const char* bytes, size_t length);
// Called first on the writer thread: keeps signals of failed writes (SIGPIPE)
// away from it, so they reach neither the host nor its handlers.
void logPrepareWriterThread();

}  // namespace kvr::platform
