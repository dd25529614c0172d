// Helpers of the companion link tests: unique pipe names, an in-process pipe
// server, and the companion simulator run as a child process.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pipe.h"
#include "platform/pipe_server.h"
#include "test_support.h"

namespace kvr::test {

// A pipe name no other test (or test process) uses.
inline std::string uniquePipeName() {
  static std::atomic<int> counter{0};
  return "kvr-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Reads everything the child wrote to a file.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Whether `lines` occur in `text` in this order (other threads' lines may
// stand between them).
inline bool inOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    at = text.find(line, at);
    if (at == std::string::npos) return false;
    at += line.size();
  }
  return true;
}

#ifdef KVR_COMPANION_PATH
// kestrabar-companion in a child process, its output in a temporary file.
class Companion {
 public:
  // `uid` >= 0 runs the child as that user (needs root).
  Companion(const std::string& name, std::vector<std::string> args, int uid = -1) {
    char path[] = "/tmp/kvr-companion-XXXXXX";
    const int fd = mkstemp(path);
    m_path = path;
    args.insert(args.begin(), {KVR_COMPANION_PATH, "--name", name});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      // Only async-signal-safe calls between fork and exec. The child dies
      // with the test and keeps none of the test runner's descriptors.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(fd, 1);
      dup2(fd, 2);
      if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
      execv(argv[0], argv.data());
      _exit(4);
    }
    close(fd);
    EXPECT_GT(m_pid, 0);
    EXPECT_TRUE(waitForOutput("companion : serving " + name + "\n"));
  }
  ~Companion() {
    stop();
    unlink(m_path.c_str());
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  std::string output() const { return readFile(m_path); }
  int count(const std::string& needle) const {
    const std::string all = output();
    int n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }
  bool waitForOutput(const std::string& needle, int times = 1, int timeout_ms = 10000) const {
    return waitFor([&] { return count(needle) >= times; }, timeout_ms);
  }
  // Stops the child with `signal`; returns its exit status (-1 if it did
  // not exit normally).
  int stop(int signal = SIGTERM) {
    if (m_pid <= 0) return m_status;
    kill(m_pid, signal);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
  }
  // Waits for the child to exit by itself.
  bool waitExit(int timeout_ms = 10000) {
    return waitFor(
        [&] {
          if (m_pid <= 0) return true;
          int status = 0;
          if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
          m_pid = -1;
          m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          return true;
        },
        timeout_ms);
  }

 private:
  std::string m_path;
  pid_t m_pid = -1;
  int m_status = -1;
};
#endif

}  // namespace kvr::test
