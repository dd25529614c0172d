// The command path against its floor, on linked simulated devices at time
// scale 1 with the log going to /dev/null:
//  - host-thread time of Kick(200) with 1 and 6 devices against the same
//    number of 4-byte send calls made directly on sockets of the same kind;
//  - heap allocations per untimed command on the calling thread;
//  - host-thread time of a timed rumble, RumbleChannel(100, 0.05, 0), against
//    the untimed RumbleChannel(100, 0, 0), on 6 devices;
//  - stop-timer accuracy of timed rumbles;
//  - Kick(200) while standard output is a pipe that nobody reads;
//  - threads alive during 10 s of timed rumbles at 100 a second.
// Run: build/default/bench/command_path_bench (chrt -f 50 for the stop times)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "bench_output.h"
#include "bluetooth/bluetooth_manager.h"
#include "log/log.h"
#include "peers/device_registry_peer.h"
#include "platform/clock.h"
#include "platform/log_output.h"
#include "platform/sim/sim_state.h"
#include "platform/sockets.h"
#include "session/session.h"

// Allocation hook: every operator new on this thread is counted.
namespace {
thread_local uint64_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using kvr::BluetoothManager;
using kvr::ChannelList;
using kvr::KestrabarVRDevice;
using kvr::MutexLock;

constexpr int kDevices = 6;
FILE* g_out = stdout;

double nsSince(Clock::time_point start) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Takes every queued write of every device, so queues stay short.
void drainWrites(const std::vector<int>& ids) {
  unsigned char buffer[256];
  for (int id : ids) {
    while (KestrabarSimTakeWrite(id, buffer, sizeof buffer, 0) >= 0) {
    }
  }
}

// Puts `rifle` into the rifle lists (alternately bolt and butt) and every
// other list but the global one empty; or, with `one_per_channel`, device i
// alone in channel id 2 + i.
void setLayout(BluetoothManager& m, const std::vector<KestrabarVRDevice*>& devices, size_t rifle,
               bool one_per_channel) {
  for (const kvr::AssignableChannel& c : kvr::kAssignable)
    kvr::test::DeviceRegistryPeer::replaceChannel(m.registry(), c.id, {});
  if (one_per_channel) {
    for (size_t i = 0; i < devices.size(); ++i) {
      kvr::test::DeviceRegistryPeer::placeInChannel(m.registry(), kvr::kAssignable[i].id,
                                                    devices[i]);
    }
    return;
  }
  for (size_t i = 0; i < rifle; ++i) {
    kvr::test::DeviceRegistryPeer::placeInChannel(
        m.registry(), i % 2 == 0 ? kvr::kChannelRifleBolt : kvr::kChannelRifleButt, devices[i]);
  }
}

struct Timing {
  std::vector<double> kick_ns, floor_ns;
};

// Alternating blocks of Kick(200) and of the floor: the same send calls of
// 4 bytes, made directly on sockets of the same kind to the same devices.
Timing timeKicks(const std::vector<kvr::platform::SocketHandle>& floor_sockets,
                 const std::vector<int>& ids) {
  constexpr int kRounds = 6;
  constexpr int kPerRound = 3000;
  const uint8_t kick[4] = {0x2A, 0xB0, 0, 200};
  const uint8_t zero[4] = {0x2A, 0xB0, 0, 0};
  Timing t;
  t.kick_ns.reserve(kRounds * kPerRound);
  t.floor_ns.reserve(kRounds * kPerRound);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i) {
      const auto start = Clock::now();
      for (auto s : floor_sockets) kvr::platform::sockSend(s, kick, 4);
      for (auto s : floor_sockets) kvr::platform::sockSend(s, zero, 4);
      t.floor_ns.push_back(nsSince(start));
    }
    drainWrites(ids);
    for (int i = 0; i < kPerRound; ++i) {
      const auto start = Clock::now();
      Kick(200);
      t.kick_ns.push_back(nsSince(start));
    }
    drainWrites(ids);
  }
  return t;
}

// Alternating blocks of timed and untimed rumbles on the global channel.
Timing timeRumbles(const std::vector<int>& ids) {
  constexpr int kRounds = 6;
  constexpr int kPerRound = 2000;
  Timing t;  // kick_ns: timed, floor_ns: untimed
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i) {
      const auto start = Clock::now();
      RumbleChannel(100, 0.0f, 0);
      t.floor_ns.push_back(nsSince(start));
    }
    drainWrites(ids);
    for (int i = 0; i < kPerRound; ++i) {
      const auto start = Clock::now();
      RumbleChannel(100, 0.05f, 0);
      t.kick_ns.push_back(nsSince(start));
    }
    drainWrites(ids);
  }
  return t;
}

int threadCount() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  int threads = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  }
  std::fclose(status);
  return threads;
}

template <typename Body>
double allocationsPerCall(int calls, Body body) {
  const uint64_t before = t_allocations;
  for (int i = 0; i < calls; ++i) body();
  return static_cast<double>(t_allocations - before) / calls;
}

// Timed rumbles round-robin over the devices, one per channel; each stop
// write's arrival against the rumble's return plus its length. The floor
// does the same with a plain thread per rumble that sleeps the same span on
// the library's clock and then sends the stop packet on a floor socket.
std::vector<double> stopTimerErrorsMs(const std::vector<int>& ids,
                                      const std::vector<kvr::platform::SocketHandle>* floor) {
  constexpr int kRumbles = 200;
  constexpr double kSeconds = 0.2;
  constexpr auto kSpacing = std::chrono::milliseconds(40);  // 240 ms per device
  std::vector<std::vector<Clock::time_point>> due(ids.size()), stops(ids.size());
  std::atomic<bool> done{false};
  std::vector<std::thread> takers;
  for (size_t d = 0; d < ids.size(); ++d) {
    takers.emplace_back([&, d] {
      unsigned char buffer[64];
      while (!done) {
        const int n = KestrabarSimTakeWrite(ids[d], buffer, sizeof buffer, 20);
        if (n == 4 && buffer[2] == 1 && buffer[3] == 0) stops[d].push_back(Clock::now());
      }
    });
  }
  const auto start = Clock::now();
  for (int i = 0; i < kRumbles; ++i) {
    const size_t d = static_cast<size_t>(i) % ids.size();
    if (floor == nullptr) {
      RumbleChannel(100, static_cast<float>(kSeconds), static_cast<int32_t>(2 + d));
    } else {
      const kvr::platform::SocketHandle socket = (*floor)[d];
      std::thread([socket] {
        static const uint8_t kStop[4] = {0x2A, 0xB0, 1, 0};
        kvr::platform::sleepMs(static_cast<int64_t>(kSeconds * 1000.0));
        kvr::platform::sockSend(socket, kStop, 4);
      }).detach();
    }
    due[d].push_back(Clock::now() + std::chrono::microseconds(200000));
    std::this_thread::sleep_until(start + kSpacing * (i + 1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  done = true;
  for (auto& t : takers) t.join();

  std::vector<double> errors;
  for (size_t d = 0; d < ids.size(); ++d) {
    const size_t n = std::min(due[d].size(), stops[d].size());
    if (due[d].size() != stops[d].size()) {
      std::fprintf(g_out, "  device %zu: %zu rumbles, %zu stops\n", d, due[d].size(),
                   stops[d].size());
    }
    for (size_t k = 0; k < n; ++k) {
      errors.push_back(std::chrono::duration<double, std::milli>(stops[d][k] - due[d][k]).count());
    }
  }
  return errors;
}

}  // namespace

int main() {
  g_out = kvr::bench::figuresOutputWithStdoutSilenced();
  if (g_out == nullptr) return 1;

  const std::string pipe = "KestrabarVR_Bench_" + std::to_string(getpid());
  KestrabarSimSetPipeName(pipe.c_str());
  std::vector<int> ids;
  for (int i = 0; i < kDevices; ++i) {
    ids.push_back(KestrabarSimAddDevice(("KestrabarVR Bench " + std::to_string(i)).c_str(), 0));
  }
  InitRifle();
  BluetoothManager* m = kvr::session::manager();
  if (m == nullptr) return 1;

  // Discovery links every device and greets it with a one-second rumble.
  std::vector<kvr::KestrabarVRDevice*> devices;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    devices = m->registry().snapshot(kvr::kChannelGlobal);
    size_t linked = 0;
    for (auto* d : devices) linked += d->linked() ? 1 : 0;
    if (linked == kDevices && devices.size() == kDevices) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (devices.size() != kDevices) {
    std::fprintf(g_out, "only %zu of %d devices linked\n", devices.size(), kDevices);
    return 1;
  }
  SetActive(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // greetings end
  drainWrites(ids);

  std::vector<kvr::platform::SocketHandle> floor_sockets;
  for (int id : ids) {
    const auto s = kvr::platform::sockOpenRfcomm();
    if (kvr::platform::sockConnect(s, kvr::sim::kFirstAddress + static_cast<uint64_t>(id)) != 0) {
      std::fprintf(g_out, "floor socket to device %d failed\n", id);
      return 1;
    }
    floor_sockets.push_back(s);
  }

  std::fprintf(g_out, "Command path: Kick(200), time scale 1, log to /dev/null (per call, us)\n");
  std::fprintf(g_out,
               "  devices sends   Kick p50  floor p50  ratio   Kick mean floor mean ratio\n");
  for (size_t count : {size_t{1}, size_t{kDevices}}) {
    setLayout(*m, devices, count, false);
    const std::vector<kvr::platform::SocketHandle> floor(floor_sockets.begin(),
                                                         floor_sockets.begin() + count);
    const Timing t = timeKicks(floor, ids);
    const double kick50 = percentile(t.kick_ns, 0.5) / 1000,
                 floor50 = percentile(t.floor_ns, 0.5) / 1000;
    const double kick_mean = mean(t.kick_ns) / 1000, floor_mean = mean(t.floor_ns) / 1000;
    std::fprintf(g_out, "  %7zu %5zu %10.2f %10.2f %6.2f %10.2f %10.2f %6.2f\n", count, 2 * count,
                 kick50, floor50, kick50 / floor50, kick_mean, floor_mean, kick_mean / floor_mean);
  }

  // What one log line costs the thread that logs it: the two lines every
  // command writes, in batches of 100 with a pause, so the writer keeps up.
  {
    std::vector<double> narrow_ns, wide_ns;
    const char16_t* name = devices[0]->name();
    for (int batch = 0; batch < 200; ++batch) {
      kvr::logNarrow(kvr::LogLevel::kInfo, "Dll interface : batch %d\n",
                     batch);  // wakes the writer
      auto start = Clock::now();
      for (int i = 0; i < 50; ++i)
        kvr::logWide(kvr::LogLevel::kTrace, u"Bluetooth : sent successful to %s.\n", name);
      wide_ns.push_back(nsSince(start) / 50);
      start = Clock::now();
      for (int i = 0; i < 50; ++i)
        kvr::logNarrow(kvr::LogLevel::kTrace, "Dll interface : redirection : %d\n", 0);
      narrow_ns.push_back(nsSince(start) / 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(g_out, "One log line on the calling thread (ns, p50 of batches of 50)\n");
    std::fprintf(g_out, "  narrow with %%d %8.1f   wide with a device name %8.1f\n",
                 percentile(narrow_ns, 0.5), percentile(wide_ns, 0.5));
    kvr::logFlush(1000);
  }

  // Allocations: the simulator records every send call it sees (its own
  // allocations, counted by the floor); the rest is the library's.
  setLayout(*m, devices, kDevices, false);
  constexpr int kCalls = 2000;
  const uint8_t packet[4] = {0x2A, 0xB0, 1, 0};
  for (int i = 0; i < 200; ++i) Kick(200), Rumble(100, 0.0f);  // warm-up
  drainWrites(ids);
  const double kick_total = allocationsPerCall(kCalls, [] { Kick(200); });
  drainWrites(ids);
  const double rumble_total = allocationsPerCall(kCalls, [] { Rumble(100, 0.0f); });
  drainWrites(ids);
  const double floor_kick = allocationsPerCall(kCalls, [&] {
    for (int pass = 0; pass < 2; ++pass) {
      for (auto s : floor_sockets) kvr::platform::sockSend(s, packet, 4);
    }
  });
  drainWrites(ids);
  const double floor_rumble = allocationsPerCall(kCalls, [&] {
    for (auto s : floor_sockets) kvr::platform::sockSend(s, packet, 4);
  });
  drainWrites(ids);
  std::fprintf(g_out, "Heap allocations per untimed command, %d devices (calling thread)\n",
               kDevices);
  std::fprintf(g_out, "  Kick(200):        total %.2f, simulator %.2f, library %.2f\n", kick_total,
               floor_kick, kick_total - floor_kick);
  std::fprintf(g_out, "  Rumble(100, 0):   total %.2f, simulator %.2f, library %.2f\n",
               rumble_total, floor_rumble, rumble_total - floor_rumble);

  // Timed against untimed rumbles: the stop of a timed one is handed to
  // the timer thread, not to a thread of its own.
  {
    const Timing t = timeRumbles(ids);
    const double timed50 = percentile(t.kick_ns, 0.5) / 1000,
                 untimed50 = percentile(t.floor_ns, 0.5) / 1000;
    const double timed99 = percentile(t.kick_ns, 0.99) / 1000,
                 untimed99 = percentile(t.floor_ns, 0.99) / 1000;
    std::fprintf(g_out,
                 "RumbleChannel(100, 0.05, 0) against RumbleChannel(100, 0, 0), %d devices (us)\n",
                 kDevices);
    std::fprintf(g_out, "  p50 %8.2f / %8.2f  ratio %5.2f\n", timed50, untimed50,
                 timed50 / untimed50);
    std::fprintf(g_out, "  p99 %8.2f / %8.2f  ratio %5.2f\n", timed99, untimed99,
                 timed99 / untimed99);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drainWrites(ids);
  }

  setLayout(*m, devices, 0, true);
  std::fprintf(g_out,
               "Stop timers: 200 rumbles of 0.2 s over %d devices, stop arrival against\n"
               "due time (ms); floor: a plain thread per rumble sleeping as long\n",
               kDevices);
  for (int round = 0; round < 2; ++round) {
    for (bool is_floor : {true, false}) {
      const std::vector<double> errors =
          stopTimerErrorsMs(ids, is_floor ? &floor_sockets : nullptr);
      std::fprintf(g_out, "  %-8s %3zu stops  p50 %6.3f  p99 %6.3f  max %6.3f\n",
                   is_floor ? "floor" : "library", errors.size(), percentile(errors, 0.5),
                   percentile(errors, 0.99),
                   errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end()));
    }
  }

  // Standard output a pipe nobody reads: the writer thread blocks on it,
  // the queue fills and drops lines; no call waits.
  {
    setLayout(*m, devices, kDevices, false);
    int ends[2];
    if (::pipe(ends) != 0) return 1;
    // The log writes to its own duplicate of standard output.
    const int log_fd = static_cast<int>(static_cast<uint64_t>(kvr::platform::logStandardOutput()));
    kvr::bench::DescriptorRedirect to_pipe(log_fd, ends[1]);
    close(ends[1]);
    const uint64_t dropped_before = kvr::logDroppedLines();
    std::vector<double> calls;
    for (int i = 0; i < 20000; ++i) {
      const auto start = Clock::now();
      Kick(200);
      calls.push_back(nsSince(start));
      if (i % 1000 == 0) drainWrites(ids);
    }
    drainWrites(ids);
    std::fprintf(g_out,
                 "Kick(200) x %zu, %d devices, standard output a pipe nobody reads (us)\n"
                 "  p50 %.2f  p99 %.2f  max %.2f  calls over 1 ms: %zu  lines dropped: %llu\n",
                 calls.size(), kDevices, percentile(calls, 0.5) / 1000,
                 percentile(calls, 0.99) / 1000,
                 *std::max_element(calls.begin(), calls.end()) / 1000,
                 static_cast<size_t>(
                     std::count_if(calls.begin(), calls.end(), [](double ns) { return ns > 1e6; })),
                 static_cast<unsigned long long>(kvr::logDroppedLines() - dropped_before));
    close(ends[0]);  // the writer's blocked write fails now, without a signal
    to_pipe.restore();
    kvr::logFlush(1000);
  }

  // Threads alive while a host rumbles for 10 s, 100 timed rumbles a second
  // on every device.
  {
    setLayout(*m, devices, 0, true);
    std::atomic<bool> done{false};
    std::thread taker([&] {
      while (!done) {
        drainWrites(ids);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    int low = threadCount(), high = low;
    const auto begin = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      RumbleChannel(100, 0.05f, 0);
      if (i % 50 == 0) {
        const int now = threadCount();
        low = std::min(low, now);
        high = std::max(high, now);
      }
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(10) * (i + 1));
    }
    done = true;
    taker.join();
    std::fprintf(g_out,
                 "Threads alive during 10 s of RumbleChannel(100, 0.05, 0) at 100/s, %d devices\n"
                 "  lowest %d  highest %d\n",
                 kDevices, low, high);
  }

  std::fflush(g_out);
  std::_Exit(0);  // worker threads are detached and run on
}
