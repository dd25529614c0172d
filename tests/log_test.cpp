// The diagnostic log: a bounded queue in front of one writer thread, so no
// logging thread waits for (or is killed by) the destination; the
// destination chosen by KESTRABAR_LOG.
#include "log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "log/log_queue.h"
#include "test_support.h"

namespace kvr {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string tempPath() {
  char path[] = "/tmp/kvr-logfile-XXXXXX";
  close(mkstemp(path));
  return path;
}

// The messages of a batch, one per element.
std::vector<std::string> messagesOf(const std::string& batch) {
  std::vector<std::string> messages;
  LogQueue::forEachMessage(batch, [&](const char* text, size_t length, LogLevel) {
    messages.emplace_back(text, length);
  });
  return messages;
}

TEST(LogQueue, FullQueueDropsCountsAndNotesTheGapInOrder) {
  LogQueue queue(40);
  queue.push("line one, 18 bytes\n");     // 19 bytes
  queue.push("line two, 18 bytes\n");     // 38: still fits
  queue.push("line three is dropped\n");  // no room
  queue.push("four\n");                   // no room either
  queue.push("x\n");                      // fits: the note goes first
  std::string batch;
  queue.waitForLines();
  queue.take(batch);
  EXPECT_EQ(messagesOf(batch),
            (std::vector<std::string>{"line one, 18 bytes\n", "line two, 18 bytes\n",
                                      LogQueue::droppedNote(2), "x\n"}));
  EXPECT_EQ(queue.droppedTotal(), 2u);

  // Lines dropped with nothing after them are noted with the next batch.
  queue.written();
  queue.push(std::string(41, 'z'));
  queue.waitForLines();
  queue.take(batch);
  EXPECT_EQ(messagesOf(batch), std::vector<std::string>{LogQueue::droppedNote(1)});
  queue.written();
  EXPECT_TRUE(queue.waitWritten(0));
}

TEST(Log, LinesOfManyThreadsStayWholeAndInOrder) {
  test::LogCapture log;
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        logNarrow(LogLevel::kInfo, "thread %d line %d of the order test\n", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(log.text());
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  for (std::string line; std::getline(lines, line);) {
    int t = -1;
    int i = -1;
    char tail[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d of the %63[a-z ]", &t, &i, tail), 3)
        << line;
    ASSERT_STREQ(tail, "order test");
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kLines);
}

// Threads that log formats of different argument types at once each get
// their own arguments back: nothing about a format is kept between calls.
TEST(Log, FormatsOfDifferentTypesLoggedAtOnceKeepTheirArguments) {
  test::LogCapture log;
  constexpr int kLines = 2000;
  std::thread texts([] {
    for (int i = 0; i < kLines; ++i) logNarrow(LogLevel::kInfo, "text %s\n", "abc");
  });
  std::thread numbers([] {
    for (int i = 0; i < kLines; ++i) logNarrow(LogLevel::kInfo, "number %d\n", 7);
  });
  std::thread wide([] {
    for (int i = 0; i < kLines; ++i) logWide(LogLevel::kInfo, u"wide %s %u\n", u"\u00e9", 9u);
  });
  texts.join();
  numbers.join();
  wide.join();
  EXPECT_EQ(log.count("text abc\n"), kLines);
  EXPECT_EQ(log.count("number 7\n"), kLines);
  EXPECT_EQ(log.count("wide \xc3\xa9 9\n"), kLines);
}

// Standard output a pipe nobody reads, then a pipe whose reader is gone:
// logging goes on, the overflow is counted, and no SIGPIPE ends the process.
TEST(Log, StalledThenBrokenStandardOutputNeitherBlocksNorKills) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int saved = dup(test::logStandardOutputFd());
  dup2(ends[1], test::logStandardOutputFd());
  close(ends[1]);
  // Far more than the pipe and the queue hold together.
  for (int i = 0; i < 200000; ++i)
    logNarrow(LogLevel::kInfo, "Bluetooth : a line nobody reads, number %d\n", i);
  EXPECT_GT(logDroppedLines(), 0u);
  close(ends[0]);
  // The blocked write now fails with EPIPE; the writer goes on.
  EXPECT_TRUE(logFlush(5000));
  for (int i = 0; i < 10; ++i) logNarrow(LogLevel::kInfo, "into the broken pipe %d\n", i);
  EXPECT_TRUE(logFlush(5000));
  dup2(saved, test::logStandardOutputFd());
  close(saved);

  test::LogCapture log;
  logNarrow(LogLevel::kInfo, "after the pipe\n");
  EXPECT_TRUE(log.contains("after the pipe\n"));
}

// Each case runs in a process of its own (ctest), so the variable is read
// by the first line this test logs.
// Wide lines are written whole on either side of the formatter's stack
// buffer (512 bytes), multi-byte characters included.
TEST(Log, WideLinesOfAnyLengthAreWrittenWhole) {
  test::LogCapture log;
  std::string expected_all;
  for (size_t units : {10u, 499u, 500u, 501u, 2000u}) {
    std::u16string name(units, u'a');
    name.back() = u'\u00e9';  // two bytes in UTF-8
    logWide(LogLevel::kTrace, u"Bluetooth : sent successful to %s.\n", name.c_str());
    expected_all += "Bluetooth : sent successful to " + std::string(units - 1, 'a') + "\xc3\xa9.\n";
  }
  ASSERT_TRUE(logFlush(1000));
  EXPECT_EQ(log.text(), expected_all);
}

// "off" in any case: nothing written, and no file of that name made.
TEST(Log, OffInAnyCaseWritesNothing) {
  char dir[] = "/tmp/kvr-off-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const char* off : {"off", "OFF", "Off"}) {
    EXPECT_EQ(test::inChild([&] {
                if (chdir(dir) != 0) return 2;
                setenv("KESTRABAR_LOG", off, 1);
                test::LogCapture log;
                InitRifle();
                logNarrow(LogLevel::kInfo, "not written\n");
                if (!logFlush(1000)) return 3;
                return log.text().empty() && access(off, F_OK) != 0 ? 0 : 1;
              }),
              0)
        << off;
  }
  rmdir(dir);
}

TEST(Log, PathAppendsToTheFile) {
  const std::string path = tempPath();
  { std::ofstream(path) << "kept\n"; }
  setenv("KESTRABAR_LOG", path.c_str(), 1);
  test::LogCapture log;
  InitRifle();
  ASSERT_TRUE(logFlush(2000));
  EXPECT_EQ(log.text(), "");
  const std::string written = readFile(path);
  EXPECT_EQ(written.rfind("kept\nnew BluetoothManager\n", 0), 0u) << written;
  EXPECT_NE(written.find("Pipe dll : Will start watch pipe\n"), std::string::npos);
  unlink(path.c_str());
}

TEST(Log, UnopenablePathFallsBackToStandardOutputSayingWhy) {
  setenv("KESTRABAR_LOG", "/nonexistent-dir/kvr.log", 1);
  test::LogCapture log;
  logNarrow(LogLevel::kInfo, "still logged\n");
  EXPECT_EQ(log.text(),
            "Dll interface : log file /nonexistent-dir/kvr.log cannot be opened (error 2), "
            "logging to standard output\nstill logged\n");
}

// Lines still queued when the process exits are written before it ends.
TEST(Log, ExitWritesWhatIsQueued) {
  const std::string path = tempPath();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Nothing was logged in this process before: the child starts its own
    // writer, with the file as destination.
    setenv("KESTRABAR_LOG", path.c_str(), 1);
    for (int i = 0; i < 2000; ++i) logNarrow(LogLevel::kInfo, "line %d before the exit\n", i);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string written = readFile(path);
  int lines = 0;
  for (char c : written) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 2000);
  EXPECT_NE(written.find("line 1999 before the exit\n"), std::string::npos);
  unlink(path.c_str());
}

// KESTRABAR_LOG naming a FIFO: one without a reader would make the open
// wait for one, on the host's thread that logs first; it is refused at
// once (ENXIO) and the log stays on standard output. One with a reader is
// taken.
TEST(Log, FifoIsTakenOnlyWithAReaderAndNeverWaitedFor) {
  char dir[] = "/tmp/kvr-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("KESTRABAR_LOG", fifo.c_str(), 1);
  const std::string refused = "Dll interface : log file " + fifo +
                              " cannot be opened (error 6), logging to standard output\n";
  // Each row in a process of its own: the destination is chosen once.
  EXPECT_EQ(test::inChild([&] {
              test::LogCapture log;
              InitRifle();
              return log.text().rfind(refused, 0) == 0 ? 0 : 1;
            }),
            0)
      << "no reader";
  EXPECT_EQ(test::inChild([&] {
              const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
              logNarrow(LogLevel::kInfo, "into the fifo\n");
              if (!logFlush(2000)) return 2;
              char got[64] = {};
              const ssize_t n = read(reader, got, sizeof got - 1);
              return n > 0 && std::string(got) == "into the fifo\n" ? 0 : 1;
            }),
            0)
      << "with a reader";
  unlink(fifo.c_str());
  rmdir(dir);
}

// A host that closed standard output: the next descriptor the process
// opens (here a socket, in the library a device link or the companion
// pipe) takes number 1, and no log line may reach it.
TEST(Log, ClosedStandardOutputIsNeverWrittenToByNumber) {
  EXPECT_EQ(test::inChild([] {
              close(1);
              logNarrow(LogLevel::kInfo, "first line, standard output closed\n");
              int ends[2];
              if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0 || ends[0] != 1) return 2;
              logNarrow(LogLevel::kInfo, "second line\n");
              KestrabarSimSetTimeScale(20);
              InitRifle();
              logFlush(2000);
              char got[64];
              return recv(ends[1], got, sizeof got, MSG_DONTWAIT) < 0 ? 0 : 1;
            }),
            0);
}

// A host that points its standard output elsewhere after the first line
// (dup2) gets the later lines there; once it closes standard output the log
// stays where it was, and a descriptor the library opened (all are
// close-on-exec) that takes number 1 then gets nothing.
TEST(Log, FollowsTheHostsStandardOutputButNeverALibraryDescriptor) {
  EXPECT_EQ(test::inChild([] {
              const std::string first = tempPath();
              const std::string second = tempPath();
              const std::string library_own = tempPath();
              const int first_fd = open(first.c_str(), O_WRONLY);
              dup2(first_fd, 1);
              logNarrow(LogLevel::kInfo, "to the first\n");
              if (!logFlush(2000)) return 2;
              const int second_fd = open(second.c_str(), O_WRONLY);
              dup2(second_fd, 1);
              logNarrow(LogLevel::kInfo, "to the second\n");
              if (!logFlush(2000)) return 3;
              close(1);
              if (open(library_own.c_str(), O_WRONLY | O_CLOEXEC) != 1) return 4;
              logNarrow(LogLevel::kInfo, "to no one\n");
              if (!logFlush(2000)) return 5;
              const bool ok = readFile(first) == "to the first\n" &&
                              readFile(second) == "to the second\nto no one\n" &&
                              readFile(library_own).empty();
              for (const std::string& path : {first, second, library_own}) unlink(path.c_str());
              return ok ? 0 : 1;
            }),
            0);
}

// When a forked child called exit(); set in children only.
std::atomic<int64_t> g_child_exit_called_ns{0};

// Registered before the log's own exit handler, so it runs after it: ends a
// child with 5 when its exit took 100 ms or more.
void endChildExit() {
  const int64_t called = g_child_exit_called_ns.load();
  if (called == 0) return;
  const int64_t took_ns = std::chrono::steady_clock::now().time_since_epoch().count() - called;
  _exit(took_ns < 100 * 1000000 ? 0 : 5);
}

// Children forked while host threads log: none hangs on a lock a parent
// thread held at the fork, a child that logs gets its lines written, and
// a child's exit waits for no writer thread (it has none).
TEST(Log, ForkedChildrenOfALoggingHostNeitherHangNorWaitAtExit) {
  std::atexit(endChildExit);
  const std::string path = tempPath();
  setenv("KESTRABAR_LOG", path.c_str(), 1);
  logNarrow(LogLevel::kInfo, "parent line\n");
  std::atomic<bool> running{true};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 4; ++i) {
    loggers.emplace_back([&, i] {
      while (running) logNarrow(LogLevel::kInfo, "Bluetooth : parent thread %d logs\n", i);
    });
  }
  constexpr int kChildren = 40;
  std::vector<int> results;
  for (int i = 0; i < kChildren; ++i) {
    results.push_back(test::inChild(
        [i] {
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
          // The sanitizers' runtimes are not fork-safe for a threaded parent
          // (ThreadSanitizer ends such a child when it starts a thread, and
          // AddressSanitizer's allocator lock may be held by a parent thread
          // at the fork): there only the exit is checked.
          logNarrow(LogLevel::kInfo, "child %d line\n", i);
          if (!logFlush(2000)) return 1;
#endif
          g_child_exit_called_ns = std::chrono::steady_clock::now().time_since_epoch().count();
          std::exit(0);
          return 0;
        },
        2000));
  }
  running = false;
  for (auto& t : loggers) t.join();
  // -1 hung, 1 its line not written, 5 its exit waited.
  EXPECT_EQ(results, std::vector<int>(kChildren, 0));
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  logFlush(2000);
  const std::string written = readFile(path);
  for (int i = 0; i < kChildren; ++i) {
    EXPECT_NE(written.find("child " + std::to_string(i) + " line\n"), std::string::npos) << i;
  }
#endif
  unlink(path.c_str());
}

// A non-blocking standard output that is full (EAGAIN): no line vanishes
// uncounted. Every line logged is either written or stands in a note of
// dropped lines.
TEST(Log, FullNonBlockingStandardOutputLosesNoLineUncounted) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const int saved = dup(1);
  // Before the log's first use, which takes standard output.
  dup2(ends[1], 1);
  close(ends[1]);
  // Far more than the pipe, a batch in flight and the queue hold together.
  constexpr int kLines = 60000;
  for (int i = 0; i < kLines; ++i) logNarrow(LogLevel::kInfo, "Bluetooth : line %d\n", i);
  std::string out;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  });
  EXPECT_TRUE(logFlush(10000));
  dup2(saved, 1);
  close(saved);
  close(test::logStandardOutputFd());  // the last writer's end: the reader ends
  reader.join();
  close(ends[0]);
  uint64_t written = 0;
  uint64_t noted = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long count = 0;
    if (line.rfind("Bluetooth : line ", 0) == 0) {
      ++written;
    } else if (std::sscanf(line.c_str(), "Dll interface : %llu log lines dropped", &count) == 1) {
      noted += count;
    }
  }
  EXPECT_GT(noted, 0u);
  EXPECT_EQ(written + noted, static_cast<uint64_t>(kLines));
}

}  // namespace
}  // namespace kvr
