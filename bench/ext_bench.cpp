// What the extension set costs a game that calls it every frame, against a
// floor measured in the same run, on 6 linked simulated devices (time scale
// 1, the log going to /dev/null):
//  - KestrabarGetStatus, against copying a KestrabarStatus-sized struct;
//  - KestrabarPollEvent on an empty queue, and with events waiting, against
//    the same copy of a KestrabarEvent-sized struct.
// Run: build/default/bench/ext_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KestrabarVR_Ext.h"
#include "KestrabarVR_Sim.h"
#include "base/events.h"
#include "bench_output.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDevices = 6;
constexpr int kCalls = 200000;
constexpr int kRounds = 7;

// Median over rounds of the mean ns per call of `call`.
template <typename Call>
double nsPerCall(Call call) {
  std::vector<double> rounds;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) call(i);
    rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                     kCalls);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

// The floor: a copy of `bytes` into a caller's struct through a call the
// compiler cannot see through.
void (*volatile g_copy)(void*, const void*, size_t) = [](void* out, const void* in, size_t n) {
  std::memcpy(out, in, n);
};

}  // namespace

int main() {
  if (!kvr::bench::sendToNull(STDOUT_FILENO)) return 1;
  KestrabarSimSetTimeScale(1);
  KestrabarSimSetPipeName(("kvr-ext-bench-" + std::to_string(getpid())).c_str());
  std::vector<int> ids;
  for (int i = 0; i < kDevices; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "KestrabarVR %04d", i + 1);
    ids.push_back(KestrabarSimAddDevice(name, 0));
  }
  InitRifle();
  for (int id : ids) {
    if (KestrabarSimWaitLinked(id, 20000) != 0) {
      std::fprintf(stderr, "device %d not linked\n", id);
      return 1;
    }
  }
  KestrabarStatus status{};
  status.size = sizeof status;
  KestrabarStatus source{};
  source.size = sizeof source;
  const double floor_status = nsPerCall([&](int) { g_copy(&status, &source, sizeof status); });
  const double get_status = nsPerCall([&](int) { KestrabarGetStatus(&status); });

  KestrabarEvent event{};
  event.size = sizeof event;
  KestrabarEvent event_source{};
  event_source.size = sizeof event_source;
  while (KestrabarPollEvent(&event)) {
  }
  const double floor_event = nsPerCall([&](int) { g_copy(&event, &event_source, sizeof event); });
  const double poll_empty = nsPerCall([&](int) { KestrabarPollEvent(&event); });
  // With events waiting: one posted per poll, as a busy library would.
  const double post_and_poll = nsPerCall([&](int i) {
    kvr::events::post(kvr::events::kBattery, u"KestrabarVR 0001", i & 0x7F);
    KestrabarPollEvent(&event);
  });
  std::fprintf(stderr,
               "KestrabarGetStatus (%d linked):  %8.1f ns/call, floor (struct copy) %6.1f ns: "
               "%.1fx\n",
               status.linked, get_status, floor_status, get_status / floor_status);
  std::fprintf(stderr,
               "KestrabarPollEvent, empty:      %8.1f ns/call, floor (struct copy) %6.1f ns: "
               "%.1fx\n",
               poll_empty, floor_event, poll_empty / floor_event);
  std::fprintf(stderr,
               "post + KestrabarPollEvent:      %8.1f ns/pair, floor (struct copy) %6.1f ns: "
               "%.1fx\n",
               post_and_poll, floor_event, post_and_poll / floor_event);
  KestrabarShutdown();
  return 0;
}
