// The log's cost on the thread that logs, and how often its writer wakes,
// with the log going to /dev/null:
//  - one record, narrow with %d and wide with a device name (ns, p50 of
//    batches of 50 lines, the batches 200 us apart), against a floor in the
//    same run: the same line formatted at the call with snprintf and
//    appended to a string under a mutex (formatting at the call, no writer);
//  - the writer's wake-ups per second while a line is logged every 100 us,
//    against the floor of one a millisecond;
//  - a trace line while a handler takes info and above (not recorded at
//    all), against the recorded line above.
// Run: build/default/bench/log_bench
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_output.h"
#include "log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
FILE* g_out = stdout;

double nsSince(Clock::time_point start) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// p50 of the per-line cost of `line`, in batches of 50.
template <typename Line>
double perLine(Line line) {
  std::vector<double> ns;
  for (int batch = 0; batch < 2000; ++batch) {
    const auto start = Clock::now();
    for (int i = 0; i < 50; ++i) line(i);
    ns.push_back(nsSince(start) / 50);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kvr::logFlush(1000);
  return median(ns);
}

// Voluntary context switches of every thread of the process but this one:
// each is a wake-up after a wait.
long otherThreadsSwitches() {
  long total = 0;
  const std::string self = std::to_string(gettid());
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.' || self == entry->d_name) continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    for (std::string text; std::getline(status, text);) {
      if (text.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(text.substr(24));
    }
  }
  closedir(tasks);
  return total;
}

void ignoreLine(void*, int32_t, const char*) {}

}  // namespace

int main() {
  g_out = kvr::bench::figuresOutputWithStdoutSilenced();
  if (g_out == nullptr) return 1;

  const char16_t name[] = u"KestrabarVR Bench 0";
  std::mutex floor_lock;
  std::string floor_queue;
  const auto floorLine = [&](const char* format, auto... args) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, format, args...);
    std::lock_guard<std::mutex> hold(floor_lock);
    if (floor_queue.size() > 1 << 20) floor_queue.clear();
    floor_queue.append(text, static_cast<size_t>(n));
  };
  const std::string narrow_name = "KestrabarVR Bench 0";

  kvr::logNarrow(kvr::LogLevel::kInfo, "log bench\n");
  kvr::logFlush(1000);
  const double narrow = perLine([](int i) {
    kvr::logNarrow(kvr::LogLevel::kTrace, "Dll interface : redirection : %d\n", i);
  });
  const double wide = perLine([&](int) {
    kvr::logWide(kvr::LogLevel::kTrace, u"Bluetooth : sent successful to %s.\n", name);
  });
  const double narrow_floor =
      perLine([&](int i) { floorLine("Dll interface : redirection : %d\n", i); });
  const double wide_floor =
      perLine([&](int) { floorLine("Bluetooth : sent successful to %s.\n", narrow_name.c_str()); });
  std::fprintf(g_out, "One log line on the calling thread (ns, p50 of batches of 50)\n");
  std::fprintf(g_out, "  narrow with %%d           %7.1f  floor %7.1f  ratio %5.2f\n", narrow,
               narrow_floor, narrow / narrow_floor);
  std::fprintf(g_out, "  wide with a device name  %7.1f  floor %7.1f  ratio %5.2f\n", wide,
               wide_floor, wide / wide_floor);

  // A line every 100 us for 2 s: the writer looks once a millisecond at most.
  const long before = otherThreadsSwitches();
  const auto start = Clock::now();
  int lines = 0;
  while (Clock::now() - start < std::chrono::seconds(2)) {
    kvr::logNarrow(kvr::LogLevel::kTrace, "Dll interface : redirection : %d\n", lines++);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double seconds = nsSince(start) / 1e9;
  const double wakes = static_cast<double>(otherThreadsSwitches() - before) / seconds;
  std::fprintf(g_out, "Writer wake-ups while a line is logged every 100 us (%d lines)\n", lines);
  std::fprintf(g_out, "  %.0f a second  floor 1000 a second  ratio %.2f\n", wakes, wakes / 1000);

  kvr::logSetHandler(&ignoreLine, nullptr, static_cast<int32_t>(kvr::LogLevel::kInfo));
  const double skipped = perLine([](int i) {
    kvr::logNarrow(kvr::LogLevel::kTrace, "Dll interface : redirection : %d\n", i);
  });
  kvr::logSetHandler(nullptr, nullptr, 0);
  std::fprintf(g_out, "A trace line under a handler at info (ns, p50)\n");
  std::fprintf(g_out, "  %7.1f  against the recorded line %7.1f  ratio %5.2f\n", skipped, narrow,
               skipped / narrow);
  return 0;
}
