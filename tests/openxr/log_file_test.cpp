// openxr.log as the layer writes it, driven directly: lines written by many
// threads at once, and the size limit.
#include "log_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class OpenXrLogFileLines : public ::testing::Test {
 protected:
  OpenXrLogFileLines()
      : m_folder(fs::temp_directory_path() /
                 ("kvr-log-file-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(m_folder);
  }
  ~OpenXrLogFileLines() override { fs::remove_all(m_folder); }

  // In a folder not made yet: the first line makes it.
  std::string logPath() const { return (m_folder / "logs" / "openxr.log").string(); }

  std::string contents() const {
    std::ifstream in(logPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path m_folder;
};

// A line of thread `t`, number `i`; some are long, so a write that is cut
// short or mixed with another shows.
std::string threadLine(int t, int i) {
  const size_t padding = i % 50 == 0 ? 5000 : static_cast<size_t>(i % 7) * 10;
  return "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
         std::string(padding, static_cast<char>('a' + t)) + "\n";
}

// Rounds of threads that all start at once: once every call of a round has
// returned, all its lines are in the file (none left queued behind a write
// that ended), whole, and each thread's in its order.
TEST_F(OpenXrLogFileLines, LinesOfManyThreadsStayWholeInOrderAndNoneIsLost) {
  constexpr int kRounds = 40;
  constexpr int kThreads = 6;
  constexpr int kLines = 100;
  kvr_xr::LogFile log(int64_t{1} << 30);
  log.setPath(logPath());
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, &ready, round, t] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = round * kLines; i < (round + 1) * kLines; ++i) {
          log.write(threadLine(t, i).c_str());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();

    std::istringstream lines(contents());
    std::vector<int> next(kThreads, 0);
    int total = 0;
    for (std::string line; std::getline(lines, line); ++total) {
      int t = -1;
      int i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line.substr(0, 80);
      ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 80);
      ASSERT_EQ(i, next[static_cast<size_t>(t)]) << "thread " << t << " out of order";
      ASSERT_EQ(line + "\n", threadLine(t, i))
          << "line " << i << " of thread " << t << " not whole";
      ++next[static_cast<size_t>(t)];
    }
    ASSERT_EQ(total, (round + 1) * kThreads * kLines) << "after round " << round;
  }
}

// Lines of 100 bytes against a limit of 1000: the line that reaches the
// limit is the last, followed by the note; a file an earlier run left over
// half the limit starts afresh, a smaller one is added to.
TEST_F(OpenXrLogFileLines, LimitEndsTheFileWithOneNoteAfterWhatAnEarlierRunLeft) {
  constexpr int64_t kLimit = 1000;
  const std::string note = "OpenXR layer : log full, no further lines\n";
  const std::string line = std::string(99, 'x') + "\n";
  struct Case {
    size_t earlier_bytes;
    size_t kept_bytes;
    int lines_written;
  };
  for (const Case& c : {Case{0, 0, 10}, Case{400, 400, 6}, Case{600, 0, 10}}) {
    SCOPED_TRACE("earlier run left " + std::to_string(c.earlier_bytes) + " bytes");
    fs::remove_all(fs::path(logPath()).parent_path());
    if (c.earlier_bytes > 0) {
      fs::create_directories(fs::path(logPath()).parent_path());
      std::ofstream(logPath(), std::ios::binary) << std::string(c.earlier_bytes, 'e');
    }
    {
      kvr_xr::LogFile log(kLimit);
      log.setPath(logPath());
      for (int i = 0; i < 20; ++i) log.write(line.c_str());
    }
    std::string expected(c.kept_bytes, 'e');
    for (int i = 0; i < c.lines_written; ++i) expected += line;
    EXPECT_EQ(contents(), expected + note);
  }
}

}  // namespace
