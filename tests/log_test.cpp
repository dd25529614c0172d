// The diagnostic log: a bounded queue in front of one writer thread, so no
// logging thread waits for (or is killed by) the destination; the
// destination chosen by KESTRABAR_LOG.
#include "log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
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
  LogQueue::forEachMessage(
      batch, [&](const char* text, size_t length) { messages.emplace_back(text, length); });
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
      for (int i = 0; i < kLines; ++i) logNarrow("thread %d line %d of the order test\n", t, i);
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

// Standard output a pipe nobody reads, then a pipe whose reader is gone:
// logging goes on, the overflow is counted, and no SIGPIPE ends the process.
TEST(Log, StalledThenBrokenStandardOutputNeitherBlocksNorKills) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(ends[1], 1);
  close(ends[1]);
  // Far more than the pipe and the queue hold together.
  for (int i = 0; i < 200000; ++i) logNarrow("Bluetooth : a line nobody reads, number %d\n", i);
  EXPECT_GT(logDroppedLines(), 0u);
  close(ends[0]);
  // The blocked write now fails with EPIPE; the writer goes on.
  EXPECT_TRUE(logFlush(5000));
  for (int i = 0; i < 10; ++i) logNarrow("into the broken pipe %d\n", i);
  EXPECT_TRUE(logFlush(5000));
  dup2(saved, 1);
  close(saved);

  test::LogCapture log;
  logNarrow("after the pipe\n");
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
    logWide(u"Bluetooth : sent successful to %s.\n", name.c_str());
    expected_all += "Bluetooth : sent successful to " + std::string(units - 1, 'a') + "\xc3\xa9.\n";
  }
  ASSERT_TRUE(logFlush(1000));
  EXPECT_EQ(log.text(), expected_all);
}

TEST(Log, OffWritesNothing) {
  setenv("KESTRABAR_LOG", "off", 1);
  test::LogCapture log;
  InitRifle();
  logNarrow("not written\n");
  EXPECT_TRUE(logFlush(1000));
  EXPECT_EQ(log.text(), "");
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
  logNarrow("still logged\n");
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
    for (int i = 0; i < 2000; ++i) logNarrow("line %d before the exit\n", i);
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

}  // namespace
}  // namespace kvr
