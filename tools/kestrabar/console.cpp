/*
 * Prints the tool's messages, diverts standard output into a log file and runs the companion as a
 * child process. After LogSink::open, stdout belongs to the log, and say() writes to a duplicate
 * of the former output, so text for the user has to go through say() or complain(). Both share one
 * mutex, which also orders the log echo and the companion's lines, since these come from other
 * threads. The log is read back through its own descriptor. A started ChildProcess needs stop(),
 * which ends the child and joins its reader.
 */
#include "console.h"

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
// One set of names for both platforms lets the LogSink code below stay free of further conditions.
#define kb_dup2 _dup2
#define kb_close _close
#define kb_read _read
#define kb_lseek _lseek
#define kb_fdopen _fdopen
#define kb_isatty _isatty
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#define kb_dup2 dup2
#define kb_close close
#define kb_read read
#define kb_lseek lseek
#define kb_fdopen fdopen
#define kb_isatty isatty
#endif

namespace kestrabar {

namespace {

// Allocated once and never released: the library's threads may still log
// while the process ends.
std::mutex* g_output_mutex = new std::mutex;
FILE* g_output = nullptr;

FILE* output() { return g_output != nullptr ? g_output : stdout; }

}  // namespace

// The lock covers the write and the flush, so texts from different threads do not mix.
void say(const std::string& text) {
  std::lock_guard<std::mutex> lock(*g_output_mutex);
  std::fwrite(text.data(), 1, text.size(), output());
  std::fflush(output());
}

void complain(const std::string& text) {
  std::lock_guard<std::mutex> lock(*g_output_mutex);
  // Earlier normal output goes out first, which keeps the order right when both streams end at the
  // same terminal.
  std::fflush(output());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Asks about descriptor 2, because descriptor 1 is the log file once LogSink::open has run.
bool errorIsTerminal() { return kb_isatty(2) != 0; }

void flushOutput() {
  std::lock_guard<std::mutex> lock(*g_output_mutex);
  std::fflush(output());
  std::fflush(stderr);
}

bool LogSink::open(const std::string& path, bool echo, std::string* error) {
  // Text still in the buffer would otherwise be written to the log after the switch.
  std::fflush(stdout);
#if defined(_WIN32)
  const int saved = _dup(1);
#else
  // Not inherited by the companion child process.
  const int saved = fcntl(1, F_DUPFD_CLOEXEC, 3);
#endif
  FILE* kept = saved >= 0 ? kb_fdopen(saved, "w") : nullptr;
  if (kept == nullptr) {
    *error = "cannot keep the standard output aside";
    return false;
  }
  std::string file = path;
#if defined(_WIN32)
  // An empty path asks for a temporary log. The process id in the name keeps tools running at the
  // same time apart.
  if (file.empty()) {
    const char* folder = std::getenv("TEMP");
    file = std::string(folder != nullptr ? folder : ".") + "\\kestrabar-" +
           std::to_string(_getpid()) + ".log";
    m_temporary = file;
  }
  const int writer = _open(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
  const int reader = writer >= 0 ? _open(file.c_str(), _O_RDONLY | _O_BINARY) : -1;
#else
  int writer = -1;
  if (file.empty()) {
    char name[] = "/tmp/kestrabar-log-XXXXXX";
    // mkstemp writes the final name into the array, so the array has to be writable and is copied
    // to file only afterwards.
    writer = mkstemp(name);
    file = name;
  } else {
    writer = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  // A second open gives the reader a file position of its own. A duplicate of the writer would
  // share its position, and each seek for reading would move the place where the log is written.
  const int reader = writer >= 0 ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  // The unlinked file lives on until its descriptors are closed, so no temporary log stays behind
  // in /tmp. A log with a given path is kept.
  if (path.empty() && writer >= 0) unlink(file.c_str());
#endif
  // Nothing has been redirected yet, so a failure here leaves standard output as it was.
  if (writer < 0 || reader < 0) {
    if (writer >= 0) kb_close(writer);
    std::fclose(kept);
    *error = "cannot open the log file " + file + ": " + std::strerror(errno);
    return false;
  }
  // Replacing descriptor 1 itself also catches what the library prints, not only what this code
  // writes through stdout.
  kb_dup2(writer, 1);
  kb_close(writer);
  // Line buffering, so the log reaches the file as each line is complete.
  std::setvbuf(stdout, nullptr, _IOLBF, 4096);
  g_output = kept;
  m_reader = reader;
  if (echo) {
    // Set before the thread starts, since echoLoop ends as soon as it finds this false. The thread
    // is detached and uses this object, which therefore has to outlive it.
    m_echo = true;
    std::thread([this] { echoLoop(); }).detach();
  }
  return true;
}

size_t LogSink::mark() {
  // Lines still in the buffer belong before the mark, so they are written out before the end is
  // measured.
  std::fflush(stdout);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_reader < 0) return 0;
  const long end = kb_lseek(m_reader, 0, SEEK_END);
  return end > 0 ? static_cast<size_t>(end) : 0;
}

// Returns what was logged from a mark to the present end: with a mark of 120 and 30 bytes written
// since, those 30 bytes. The lock holds the seek and the reads together, as the echo thread moves
// the same file position. Without an open log the result is empty.
std::string LogSink::since(size_t mark) {
  std::fflush(stdout);
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  if (m_reader < 0) return text;
  if (kb_lseek(m_reader, static_cast<long>(mark), SEEK_SET) < 0) return text;
  char buffer[4096];
  for (;;) {
    const auto got = kb_read(m_reader, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

void LogSink::echoLoop() {
  while (m_echo) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    echoNew(false);
  }
}

void LogSink::finish() { echoNew(true); }

void LogSink::echoNew(bool last) {
  if (!m_echo) return;
  // The echo thread and finish() can meet here. The lock keeps reading and advancing m_echoed in
  // one step, so no stretch is printed twice.
  std::lock_guard<std::mutex> lock(m_echo_mutex);
  const std::string text = since(m_echoed);
  m_echoed += text.size();
  echoLines(text, last);
}

namespace {

// A line without its line end (the log has "\r\n" on Windows).
std::string bare(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return line.substr(0, end);
}

}  // namespace

void LogSink::echoLines(const std::string& text, bool last) {
  // Each ListChannels logs "IsAlive : N" and then "get instance " (or
  // "no get instance ") on the calling thread; a pair from one of the tool's
  // own looks is dropped. Other threads' lines may fall between the two:
  // they pass while the "IsAlive" line is held.
  m_partial += text;
  // Only complete lines are handled. With "abc\nde" the first line is processed and "de" stays in
  // m_partial for the next call.
  std::string out;
  size_t start = 0;
  for (size_t end = m_partial.find('\n'); end != std::string::npos;
       start = end + 1, end = m_partial.find('\n', start)) {
    const std::string line = m_partial.substr(start, end + 1 - start);
    const std::string content = bare(line);
    const bool alive = content == "IsAlive : 0" || content == "IsAlive : 1";
    const bool look = content == "get instance " || content == "no get instance ";
    // With m_polls at 1, the lines "IsAlive : 1", "foo" and "get instance " leave only "foo" and
    // bring m_polls to 0, so the next such pair is echoed in full.
    if (!m_held.empty() && look) {
      if (m_polls > 0) --m_polls;
      m_held.clear();
      continue;
    }
    if (alive && m_polls > 0) {
      out += m_held;  // an earlier "IsAlive" that no look followed
      m_held = line;
      continue;
    }
    out += line;
  }
  m_partial.erase(0, start);
  // No more text will follow, so a held line and an unfinished one are given out now.
  if (last) {
    out += m_held + m_partial;
    m_held.clear();
    m_partial.clear();
  }
  if (!out.empty()) complain(out);
}

#if defined(_WIN32)

bool ChildProcess::start(const std::string& program, const std::string& arguments_line,
                         const char* const*, std::string* error) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    *error = "cannot create a pipe for the companion's output";
    return false;
  }
  // The pipe was made inheritable for the child's sake, but only the write end is meant for it.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // The quotes keep a program path with spaces in one piece. CreateProcess wants a command line it
  // may modify, hence a string of its own.
  std::string command = "\"" + program + "\" " + arguments_line;
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &info)) {
    *error = "cannot start " + program + ": error " + std::to_string(GetLastError());
    CloseHandle(read_end);
    CloseHandle(write_end);
    return false;
  }
  // While this process kept a write end open, the reader would not see the end of the output when
  // the child exits.
  CloseHandle(write_end);
  CloseHandle(info.hThread);
  m_process = info.hProcess;
  m_output = read_end;
  m_started = true;
  m_reader = std::thread([this] { readLoop(); });
  return true;
}

void ChildProcess::stop() {
  if (!m_started) return;
  TerminateProcess(static_cast<HANDLE>(m_process), 0);
  WaitForSingleObject(static_cast<HANDLE>(m_process), 5000);
  // The reader still uses m_output, so it is joined before the handle is closed.
  if (m_reader.joinable()) m_reader.join();
  CloseHandle(static_cast<HANDLE>(m_process));
  CloseHandle(static_cast<HANDLE>(m_output));
  m_started = false;
}

#else

bool ChildProcess::start(const std::string& program, const std::string&,
                         const char* const* arguments, std::string* error) {
  int pipe_ends[2];
  // Both ends close by themselves in the child. The copy made on descriptor 1 below does not carry
  // that flag and stays open there.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    *error = std::string("cannot create a pipe for the companion's output: ") + strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                 const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  // As long as a write end stayed open here, readLoop would wait on even after the child's exit.
  close(pipe_ends[1]);
  // posix_spawn returns the error number itself, so the message is made from the result and not
  // from errno.
  if (failed != 0) {
    close(pipe_ends[0]);
    *error = "cannot start " + program + ": " + strerror(failed);
    return false;
  }
  m_pid = pid;
  m_output = pipe_ends[0];
  m_started = true;
  m_reader = std::thread([this] { readLoop(); });
  return true;
}

void ChildProcess::stop() {
  // Makes stop() harmless before a start and on a second call.
  if (!m_started) return;
  kill(m_pid, SIGTERM);
  int status = 0;
  // Give the companion a moment to stop on its own before forcing it.
  for (int i = 0; i < 300; ++i) {
    // Up to 300 tries 10 ms apart give about 3 s. Once the child is reaped its id may be used
    // again by the system, so m_pid is cleared and the SIGKILL below is skipped.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  if (m_reader.joinable()) m_reader.join();
  close(m_output);
  m_output = -1;
  m_started = false;
}

#endif

// Runs on the reader thread and turns the child's output into whole lines. A read may end
// anywhere: "ab\ncd" prints "ab" and keeps "cd" until the rest arrives.
void ChildProcess::readLoop() {
  std::string pending;
  char buffer[1024];
  for (;;) {
#if defined(_WIN32)
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(m_output), buffer, sizeof buffer, &got, nullptr) ||
        got == 0) {
      break;
    }
#else
    const ssize_t got = read(m_output, buffer, sizeof buffer);
    // A signal during the read is not the end of the output, so the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
#endif
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      say("    companion | " + line + "\n");
      pending.erase(0, end + 1);
    }
  }
  // The last line may lack its line end and would be lost without this.
  if (!pending.empty()) say("    companion | " + pending + "\n");
}

}  // namespace kestrabar
