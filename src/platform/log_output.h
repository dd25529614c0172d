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
// The process's standard output as it is at the first call, taken once as a
// handle of the library's own (POSIX: a close-on-exec duplicate of
// descriptor 1), so the log never writes to a number that the host closed
// and the system handed to someone else (a device socket, the companion
// pipe). kNoLogOutput when there is none: closed, or a GUI process's null
// handle. Never blocks.
LogOutput logStandardOutput();
// Writer thread, before it writes to `current` (what logStandardOutput
// gave, or what this returned last): when the host has pointed its standard
// output elsewhere since (dup2 on POSIX; SetStdHandle or AllocConsole on
// Windows), the log follows it, and the output to use is returned. Never
// followed: a standard output the host closed (POSIX: descriptor 1 seen
// closed once, or now close-on-exec, as every descriptor the library opens
// is), so the log never writes into a descriptor or handle the library
// itself opened. Never blocks.
LogOutput logFollowStandardOutput(LogOutput current);
// Opens `path` (UTF-8) for appending, creating it if missing, without ever
// waiting: on POSIX only a regular file, a character device or a FIFO that
// has a reader is taken (a FIFO without one fails with ENXIO, anything else
// with EINVAL). kNoLogOutput and the system's error code in `error` when it
// cannot be opened.
LogOutput logOpenFile(const char* path, int* error);
// Writes all `length` bytes, or fewer when the destination fails; false
// then. A destination that is full waits (a non-blocking one too) rather
// than failing, with no limit: only the writer thread calls it, holding no
// lock, so no other thread waits behind it. A reader that went away gives
// an error, never a signal.
bool logWrite(LogOutput output, const char* bytes, size_t length);
// Called first on the writer thread: keeps signals of failed writes (SIGPIPE)
// away from it, so they reach neither the host nor its handlers.
void logPrepareWriterThread();
// Runs `prepare` before a fork() of the process and `parent` or `child`
// after it, in the forking thread (POSIX: pthread_atfork; Windows has no
// fork and ignores them). Called once.
void logWatchForks(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace kvr::platform
