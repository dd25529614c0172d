// The layer's log file, openxr.log: its own lines and the library's. Opened
// at the first line without ever waiting (a FIFO or a device of that name is
// refused, and so is a link), in a folder created when missing. It stops
// growing at 8 MiB and starts afresh at a later run once over 4 MiB.
//
// No lock is held while the file is opened or written: a line is added to a
// queue under the lock, and the thread that finds no other one writing takes
// the queue out and writes it, again until the queue is empty. Lines stay
// whole and in the order they came, and no thread ever waits for another's
// write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kvr_xr {

class LogFile {
 public:
  // A file that stops growing once `max_bytes` have been written to it.
  explicit LogFile(int64_t max_bytes);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Chooses the file (the first call wins, and so does a line written
  // before any: then there is none); "" for none.
  void setPath(const std::string& path);

  // Text as it comes, line breaks included.
  void write(const char* text);

 private:
  struct State;
  const std::unique_ptr<State> m_state;
};

// The process's log file, which is never destroyed (the library's log thread
// may write to it until the process ends or the library shuts down).
LogFile& layerLog();

// Chooses the log file for the process (the first call wins); "" for none.
void setLogPath(const std::string& path);

// One line of the layer's own ("OpenXR layer : " and `text`).
void logLine(const std::string& text);

// Text as it comes, line breaks included (the library's log lines).
void writeLog(const char* text);

}  // namespace kvr_xr
