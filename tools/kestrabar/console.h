// The tool's own output, the library's log, and the companion child process.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace kestrabar {

// Prints one finished text to the tool's output (the original standard
// output, kept aside before the library's log took file descriptor 1).
void say(const std::string& text);
// Error messages and the progress indicator go to standard error.
void complain(const std::string& text);
bool errorIsTerminal();
void flushOutput();

// Takes file descriptor 1 away from the tool: the library writes its log
// there, into `path` or, when `path` is empty, into a hidden temporary file.
// With `echo` the log is copied to standard error as it grows.
class LogSink {
 public:
  bool open(const std::string& path, bool echo, std::string* error);
  // Size of the log so far; `since(mark)` returns what was logged after it.
  size_t mark();
  std::string since(size_t mark);
  // Copies what is left to standard error when echoing.
  void finish();
  // The tool is about to look at the channels for itself (ListChannels):
  // the two lines the library logs for that look are left out of the echo.
  void expectPollLines() {
    if (m_echo) ++m_polls;
  }

 private:
  void echoLoop();
  // Echoes what was logged since the last echo; `last` also what is held.
  void echoNew(bool last);
  // Echoes the complete lines of `text`, less those of the tool's looks.
  void echoLines(const std::string& text, bool last);

  std::mutex m_mutex;
  int m_reader = -1;
  std::string m_temporary;
  std::atomic<bool> m_echo{false};
  std::mutex m_echo_mutex;
  size_t m_echoed = 0;    // guarded by m_echo_mutex
  std::string m_partial;  // a line not yet ended; guarded by m_echo_mutex
  std::string m_held;     // an "IsAlive" line that may start a look; guarded by m_echo_mutex
  std::atomic<int> m_polls{0};
};

// Runs kestrabar-companion as a child process; every line it prints is shown
// with a prefix.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  bool start(const std::string& program, const std::string& arguments_line,
             const char* const* arguments, std::string* error);
  // Asks the child to end and waits for it (and its output) to finish.
  void stop();
  bool running() const { return m_started; }

 private:
  void readLoop();

  bool m_started = false;
  std::thread m_reader;
#if defined(_WIN32)
  void* m_process = nullptr;
  void* m_output = nullptr;
#else
  int m_pid = -1;
  int m_output = -1;
#endif
};

}  // namespace kestrabar
