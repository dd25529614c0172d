// Shared helpers of the test suites: capturing the diagnostic log, waiting
// for a condition, and counting lines.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/bluetooth_manager.h"
#include "log/log.h"
#include "peers/bluetooth_manager_peer.h"
#include "platform/clock.h"
#include "platform/log_output.h"
#include "protocol/protocol.h"

namespace kvr::test {

// A command packet and a request as the device receives them.
inline std::vector<uint8_t> commandBytes(uint8_t kind, uint8_t power) {
  const auto packet = protocol::commandPacket(kind, power);
  return {packet.begin(), packet.end()};
}
inline std::vector<uint8_t> requestBytes(uint8_t request) {
  const auto packet = protocol::requestPacket(request);
  return {packet.begin(), packet.end()};
}

// The descriptor the log writes standard output's lines to: the library's
// own duplicate of descriptor 1, taken at the log's first use.
inline int logStandardOutputFd() {
  return static_cast<int>(static_cast<uint64_t>(platform::logStandardOutput()));
}

// Redirects the log's standard output (the library's duplicate of
// descriptor 1) into a temporary file for the life of the object, so a
// test reads exactly what the library logged.
class LogCapture {
 public:
  LogCapture() {
    // Lines queued before the capture go where they were meant to go.
    logFlush(2000);
    char path[] = "/tmp/kvr-log-XXXXXX";
    const int fd = mkstemp(path);
    m_path = path;
    m_saved = dup(logStandardOutputFd());
    dup2(fd, logStandardOutputFd());
    close(fd);
  }
  ~LogCapture() {
    logFlush(2000);
    std::fflush(stdout);
    // A failure shows the end of the captured log, which goes with the file.
    if (::testing::Test::HasFailure()) {
      const std::string all = text();
      const size_t keep = 20000;
      const std::string tail = all.size() > keep ? all.substr(all.size() - keep) : all;
      std::fprintf(stderr, "--- captured output (last %zu bytes) ---\n%s\n--- end ---\n",
                   tail.size(), tail.c_str());
    }
    dup2(m_saved, logStandardOutputFd());
    close(m_saved);
    unlink(m_path.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string text() const {
    // The writer thread has written every line logged before this call.
    logFlush(2000);
    std::fflush(stdout);
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // How often `needle` occurs in the log so far.
  int count(const std::string& needle) const {
    const std::string all = text();
    int n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }
  bool contains(const std::string& needle) const { return count(needle) > 0; }

 private:
  std::string m_path;
  int m_saved = -1;
};

// Polls `condition` every few milliseconds for up to `timeout_ms` real
// milliseconds; returns its last value.
template <typename Condition>
bool waitFor(Condition condition, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// Whether a discovery pass of `manager` may run now: the quiet time after
// its last command packet has passed.
inline bool quietTimePassed(const BluetoothManager& manager) {
  const ManagerState& state = test::BluetoothManagerPeer::state(manager);
  return (platform::clockNowNs() - state.lastCommandTime()) / 1000000 > state.quietTimeMs();
}

// The kernel's id of the calling thread, for waitUntilBlocked.
inline pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Where waitUntilBlocked looks for a thread: in an I/O call (a receive, a
// send, a poll), or in any wait, a condition variable's too.
enum class BlockedIn { kIo, kAnyWait };

// Waits up to `timeout_ms` until thread `tid` of this process is blocked in
// a system call (for kIo one other than a futex wait), as read from /proc: a
// test that must act while another thread's call is pending waits for that
// instead of sleeping. False when it never got there.
inline bool waitUntilBlocked(pid_t tid, BlockedIn in = BlockedIn::kIo, int timeout_ms = 5000) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  return waitFor(
      [&] {
        std::ifstream file(path);
        std::string call;
        // "running" while it runs, -1 blocked outside a call; else the
        // number of the call it waits in.
        if (!(file >> call) || call == "running" || call == "-1") return false;
        return in == BlockedIn::kAnyWait || call != std::to_string(SYS_futex);
      },
      timeout_ms);
}

// The same for a thread that stores its threadId() in `tid` first thing.
inline bool waitUntilBlocked(const std::atomic<pid_t>& tid, BlockedIn in = BlockedIn::kIo,
                             int timeout_ms = 5000) {
  return waitFor([&] { return tid.load() != 0; }, timeout_ms) &&
         waitUntilBlocked(tid.load(), in, timeout_ms);
}

// Runs `body` in a forked child that ends with its result as exit status;
// -1 when it has not ended within `timeout_ms` (it is killed then).
template <typename Body>
int inChild(Body body, int timeout_ms = 5000) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  const bool ended =
      test::waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, timeout_ms);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// A manager for a component test. Managers are never freed (their detached
// threads keep using them); a static pointer keeps them in reach of the leak
// checker.
inline BluetoothManager& keptManager(const ChannelOrder& order, const ChannelGroups& groups) {
  static auto* kept = new std::vector<BluetoothManager*>;
  kept->push_back(new BluetoothManager(order, groups));
  return *kept->back();
}

}  // namespace kvr::test
