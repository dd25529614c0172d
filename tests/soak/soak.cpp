// kvr_soak: a bounded soak of the simulator build.
//
// Six simulated devices are switched off and on, drop their links, refuse
// authentication, send random bytes, battery bytes and trigger lines or go
// silent; eight host threads call every export with valid and invalid
// arguments; an in-process companion application appears, answers, answers
// wrongly, stays silent and disappears. The run alternates storms with calm
// recoveries. In each recovery the companion is gone, the hosts send no
// commands, every device is switched on, and each must be linked again
// within two discovery periods.
//
// Checked and printed at the end: calls and the longest time per export,
// reconnection times, global-channel records lost other than by
// RemoveFromChannel/ClearChannel, thread count and resident memory after the
// first and the last recovery. Exit status 0 when every check held.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Ext.h"
#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "companion_child.h"
#include "peers/bluetooth_manager_peer.h"
#include "peers/pipe_manager_peer.h"
#include "pipe/pipe_manager.h"
#include "platform/clock.h"
#include "protocol/protocol.h"
#include "session/session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- options ----------------------------------------------------------------

struct Options {
  double seconds = 60;          // real seconds of the whole run
  double scale = 20;            // library clock speed-up
  double round_seconds = 8;     // real seconds of one storm and its recovery
  uint64_t seed = 0;            // 0: from the clock
  int max_export_ms = 500;      // any export but TryFirmwareUpdate
  int max_firmware_ms = 12000;  // TryFirmwareUpdate
  int max_thread_growth = 4;
  double max_rss_growth_mb = 24;
  const char* log_path = nullptr;  // the library's log; /dev/null by default
};

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--seconds") {
      o.seconds = std::atof(value);
    } else if (arg == "--scale") {
      o.scale = std::atof(value);
    } else if (arg == "--round") {
      o.round_seconds = std::atof(value);
    } else if (arg == "--seed") {
      o.seed = std::strtoull(value, nullptr, 10);
    } else if (arg == "--max-export-ms") {
      o.max_export_ms = std::atoi(value);
    } else if (arg == "--max-firmware-ms") {
      o.max_firmware_ms = std::atoi(value);
    } else if (arg == "--max-thread-growth") {
      o.max_thread_growth = std::atoi(value);
    } else if (arg == "--max-rss-growth-mb") {
      o.max_rss_growth_mb = std::atof(value);
    } else if (arg == "--log") {
      o.log_path = value;
    } else {
      return false;
    }
  }
  return o.seconds > 0 && o.scale > 0 && o.round_seconds > 1;
}

// ---- report -------------------------------------------------------------------

// The report goes to the original standard output; the library's log goes
// to /dev/null or --log.
FILE* g_out = stderr;
std::atomic<int> g_failures{0};

template <typename... Args>
void fail(const char* format, Args... args) {
  ++g_failures;
  std::fprintf(g_out, "FAIL: ");
  std::fprintf(g_out, format, args...);
  std::fprintf(g_out, "\n");
  std::fflush(g_out);
}

// ---- export statistics --------------------------------------------------------

// Every export the hosts call, in the order of the report; the table of
// calls (kCalls, below the host threads) has one row for each.
constexpr int kExportCount = 29;
struct ExportStat {
  std::atomic<uint64_t> calls{0};
  std::atomic<int64_t> max_ns{0};
};
ExportStat g_stats[kExportCount];

// The export each host thread is in, and since when (steady-clock ns; 0:
// none), for the watchdog.
struct InFlight {
  std::atomic<int> which{-1};
  std::atomic<int64_t> since_ns{0};
};
constexpr int kHosts = 8;
InFlight g_in_flight[kHosts];
thread_local int t_host = -1;

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

template <typename Body>
auto timed(int which, Body&& body) {
  const auto start = Clock::now();
  if (t_host >= 0) {
    g_in_flight[t_host].which = which;
    g_in_flight[t_host].since_ns = steadyNs();
  }
  struct Record {
    int which;
    Clock::time_point start;
    ~Record() {
      if (t_host >= 0) g_in_flight[t_host].since_ns = 0;
      const int64_t ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      ExportStat& s = g_stats[which];
      ++s.calls;
      int64_t seen = s.max_ns.load();
      while (ns > seen && !s.max_ns.compare_exchange_weak(seen, ns)) {
      }
    }
  } record{which, start};
  return body();
}

// ---- shared run state ---------------------------------------------------------

enum class Phase { kStorm, kRecovery, kDone };
std::atomic<Phase> g_phase{Phase::kStorm};

constexpr int kDevices = 6;
const char* const kDeviceNames[kDevices] = {"KestrabarVR Soak 1", "KestrabarVR Soak 2",
                                            "KestrabarVR Soak 3", "KestrabarVR Soak 4",
                                            "KestrabarVR Soak 5", "KestrabarVR Soak \xC3\xA9"};
const char16_t* const kDeviceNames16[kDevices] = {
    u"KestrabarVR Soak 1", u"KestrabarVR Soak 2", u"KestrabarVR Soak 3",
    u"KestrabarVR Soak 4", u"KestrabarVR Soak 5", u"KestrabarVR Soak \u00e9"};
int g_ids[kDevices];

// Calls that may take a record out of the global channel: under way and
// done, so the checker knows which losses were asked for.
std::atomic<int> g_removals_active{0};
std::atomic<uint64_t> g_removals_done{0};

struct RemovalScope {
  explicit RemovalScope(bool global) : m_global(global) {
    if (m_global) ++g_removals_active;
  }
  ~RemovalScope() {
    if (!m_global) return;
    ++g_removals_done;
    --g_removals_active;
  }
  bool m_global;
};
// Device pointers the hosts got from GetFirstDevice, old managers' included.
constexpr int kDevicePool = 64;
std::atomic<KestrabarDevice> g_device_pool[kDevicePool];
std::atomic<int> g_pool_next{0};

// Companion counters.
std::atomic<uint64_t> g_companion_connections{0};
std::atomic<uint64_t> g_handshakes{0};
std::atomic<uint64_t> g_command_messages{0};
std::atomic<uint64_t> g_bad_messages{0};
std::atomic<uint64_t> g_takeovers{0};
std::atomic<uint64_t> g_companion_starts{0};
// A companion child exists (from just before its start until it is reaped):
// a calm spell begins only once it has gone, or it could take the devices
// over again in the middle of the spell.
std::atomic<bool> g_companion_alive{false};
std::atomic<uint64_t> g_companion_kills{0};

std::atomic<uint64_t> g_global_checks{0};
std::atomic<uint64_t> g_records_lost{0};
std::atomic<int> g_peak_threads{0};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

int openDescriptors() {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// Heap bytes in use, as the address sanitizer counts them (-1 without it):
// tells the sanitizer's own growth from the library's.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
double heapInUseMb() {
  if (__sanitizer_get_current_allocated_bytes == nullptr) return -1;
  return static_cast<double>(__sanitizer_get_current_allocated_bytes()) / 1048576.0;
}

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// ---- host threads -------------------------------------------------------------

// The random arguments of the calls: valid and invalid channels, powers,
// durations, names, device pointers and channel documents.
class Draw {
 public:
  explicit Draw(uint64_t seed) : m_rng(seed) {}

  int pick(int n) { return static_cast<int>(m_rng() % static_cast<uint64_t>(n)); }
  bool chance(int one_in) { return pick(one_in) == 0; }

  int32_t channel() {
    static constexpr int32_t kIds[] = {0, 1, 2, 3, 4, 5, 6, 7, -1, 8, 9, 255, INT32_MIN, INT32_MAX};
    return kIds[pick(static_cast<int>(std::size(kIds)))];
  }
  uint8_t power() { return static_cast<uint8_t>(pick(256)); }
  float seconds() {
    static const float kValues[] = {0.0f,
                                    0.05f,
                                    0.5f,
                                    1.0f,
                                    2.5f,
                                    12.0f,
                                    0.0004f,
                                    -1.0f,
                                    -0.0f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    1e9f,
                                    std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::denorm_min()};
    return kValues[pick(static_cast<int>(std::size(kValues)))];
  }
  const char* name() {
    static const std::string kLong(300, 'K');
    static const char* const kNames[] = {"KestrabarVR Nobody", "", "KestrabarVR ", "\xFF\xFE\x80",
                                         "KestrabarVR Soak 1\n"};
    const int n = pick(kDevices + static_cast<int>(std::size(kNames)) + 2);
    if (n < kDevices) return kDeviceNames[n];
    if (n == kDevices) return nullptr;
    if (n == kDevices + 1) return kLong.c_str();
    return kNames[n - kDevices - 2];
  }
  KestrabarDevice device() {
    if (chance(8)) return nullptr;
    const int filled = std::min(g_pool_next.load(), kDevicePool);
    if (filled == 0) return nullptr;
    return g_device_pool[pick(filled)].load();
  }
  std::string document() {
    switch (pick(9)) {
      case 0: {
        std::string doc = "{\"channels\":{";
        for (const kvr::AssignableChannel& channel : kvr::kAssignable) {
          if (channel.id != kvr::kFirstAssignableChannel) doc += ",";
          doc += "\"";
          doc += channel.key;
          doc += "\":[";
          if (chance(2)) {
            doc += "{\"name\":\"";
            doc += kDeviceNames[pick(kDevices - 1)];
            doc += "\",\"batteryLevel\":7}";
          }
          doc += "]";
        }
        return doc + "}}";
      }
      case 1:
        return "{\"channels\":";
      case 2:
        return "[]";
      case 3:
        return "null";
      case 4:
        return std::string(2000, '[');
      case 5:
        return "{\"channels\":{\"vest\":[{\"name\":\"KestrabarVR Nobody\"},5,null,[1]]}}";
      case 6:
        return "{\"channels\":{\"other\":{\"name\":1e999}}}";
      case 7: {
        std::string junk(static_cast<size_t>(pick(64)), ' ');
        for (char& c : junk) c = static_cast<char>(1 + pick(255));
        return junk;
      }
      default:
        return "";
    }
  }

 private:
  std::mt19937_64 m_rng;
};

// One row per export: how often a host calls it in a storm and in a calm
// spell (the calls with no effect on the radio), and the call with its
// arguments drawn. A row that needs no call this time draws nothing.
struct ExportCall {
  const char* name;
  int storm_weight;
  int calm_weight;
  void (*call)(Draw& draw, int row);
};

void firmwareCall(Draw& draw, int row) {
  static const char16_t kLongVersion[] =
      u"9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9"
      u"9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9";
  static const char16_t* const kVersions[] = {u"1.2", u"1.2.0", u"", nullptr, kLongVersion};
  uint8_t request[kvr::protocol::kUpdateRequestBytes];
  for (uint8_t& b : request) b = draw.power();
  const KestrabarDevice d = draw.device();
  const char16_t* expected = kVersions[draw.pick(static_cast<int>(std::size(kVersions)))];
  const bool null_request = draw.chance(5);
  std::free(
      timed(row, [&] { return TryFirmwareUpdate(d, expected, null_request ? nullptr : request); }));
}

void batteryCall(Draw&, int row) {
  // On Bluetooth the level is a percentage, whatever byte a device sent.
  kvr::PipeManager* pipe = kvr::session::companionLink();
  const bool bluetooth_before = pipe != nullptr && !pipe->redirected();
  const uint8_t level = timed(row, [&] { return GetBatteryLevel(); });
  if (bluetooth_before && !pipe->redirected() && g_phase.load() == Phase::kRecovery &&
      level > 100) {
    fail("GetBatteryLevel gave %d on Bluetooth", level);
  }
}

void sendParamCall(Draw& draw, int row) {
  static constexpr int32_t kLengths[] = {-5,  0,        1, 4, kvr::protocol::kUpdateRequestBytes,
                                         300, INT32_MIN};
  uint8_t bytes[300];
  for (uint8_t& b : bytes) b = draw.power();
  const KestrabarDevice d = draw.device();
  const int32_t length = kLengths[draw.pick(static_cast<int>(std::size(kLengths)))];
  const bool null_bytes = draw.chance(5);
  timed(row, [&] { TrySendParam(d, null_bytes ? nullptr : bytes, length); });
}

// Weights: a storm row of 40 is called as often as any other; the calm rows
// also come up in storms, less often.
const ExportCall kCalls[] = {
    {"InitPersonalized", 40, 0,
     [](Draw& draw, int row) {
       int32_t order[6];
       for (int32_t& id : order) id = draw.channel();
       const bool null_order = draw.chance(2);
       timed(row, [&] { InitPersonalized(null_order ? nullptr : order); });
     }},
    {"InitRifle", 40, 0, [](Draw&, int row) { timed(row, [&] { InitRifle(); }); }},
    {"InitAsync", 40, 0, [](Draw&, int row) { timed(row, [&] { InitAsync(); }); }},
    {"InitPistol", 40, 0, [](Draw&, int row) { timed(row, [&] { InitPistol(); }); }},
    {"SetActive", 10, 0,
     [](Draw& draw, int row) {
       const bool active = !draw.chance(3);
       timed(row, [&] { SetActive(active); });
     }},
    {"ResearchOnce", 10, 0, [](Draw&, int row) { timed(row, [&] { ResearchOnce(); }); }},
    {"GetBatteryLevel", 25, 1, batteryCall},
    {"Kick", 40, 0,
     [](Draw& draw, int row) {
       const uint8_t p = draw.power();
       timed(row, [&] { Kick(p); });
     }},
    {"KickChannel", 40, 0,
     [](Draw& draw, int row) {
       const uint8_t p = draw.power();
       const int32_t c = draw.channel();
       timed(row, [&] { KickChannel(p, c); });
     }},
    {"Rumble", 40, 0,
     [](Draw& draw, int row) {
       const uint8_t p = draw.power();
       const float s = draw.seconds();
       timed(row, [&] { Rumble(p, s); });
     }},
    {"RumbleChannel", 40, 0,
     [](Draw& draw, int row) {
       const uint8_t p = draw.power();
       const float s = draw.seconds();
       const int32_t c = draw.channel();
       timed(row, [&] { RumbleChannel(p, s, c); });
     }},
    {"Shot", 40, 0,
     [](Draw& draw, int row) {
       const uint8_t k = draw.power();
       const uint8_t r = draw.power();
       const float s = draw.seconds();
       timed(row, [&] { Shot(k, r, s); });
     }},
    {"ShotChannel", 40, 0,
     [](Draw& draw, int row) {
       const uint8_t k = draw.power();
       const uint8_t r = draw.power();
       const float s = draw.seconds();
       const int32_t c = draw.channel();
       timed(row, [&] { ShotChannel(k, r, s, c); });
     }},
    {"TestDevice", 40, 0,
     [](Draw& draw, int row) {
       const KestrabarDevice d = draw.device();
       timed(row, [&] { TestDevice(d); });
     }},
    {"TempoToKickPower", 25, 1,
     [](Draw& draw, int row) {
       const float s = draw.seconds();
       timed(row, [&] { return TempoToKickPower(s); });
     }},
    // Blocks for the device's answer: now and then only.
    {"TryFirmwareUpdate", 1, 0, firmwareCall},
    {"StopUpdateMode", 40, 0,
     [](Draw& draw, int row) {
       const KestrabarDevice d = draw.device();
       timed(row, [&] { StopUpdateMode(d); });
     }},
    {"TrySendParam", 40, 0, sendParamCall},
    {"initTrigger", 40, 0, [](Draw&, int row) { timed(row, [&] { initTrigger(); }); }},
    {"cancelTrigger", 40, 0, [](Draw&, int row) { timed(row, [&] { cancelTrigger(); }); }},
    {"AddToChannel", 25, 1,
     [](Draw& draw, int row) {
       const int32_t c = draw.channel();
       const char* n = draw.name();
       timed(row, [&] { return AddToChannel(c, n); });
     }},
    {"RemoveFromChannel", 40, 0,
     [](Draw& draw, int row) {
       const int32_t c = draw.channel();
       const char* n = draw.name();
       RemovalScope removal(c == kvr::kChannelGlobal);
       timed(row, [&] { return RemoveFromChannel(c, n); });
     }},
    {"ClearChannel", 40, 0,
     [](Draw& draw, int row) {
       const int32_t c = draw.channel();
       if (c == kvr::kChannelGlobal && !draw.chance(20))
         return;  // emptying the global channel: rarely
       RemovalScope removal(c == kvr::kChannelGlobal);
       timed(row, [&] { ClearChannel(c); });
     }},
    {"SetChannelAutoFilling", 25, 1,
     [](Draw& draw, int row) {
       const bool on = draw.chance(2);
       timed(row, [&] { SetChannelAutoFilling(on); });
     }},
    {"ListChannels", 25, 1,
     [](Draw&, int row) { std::free(timed(row, [&] { return ListChannels(); })); }},
    {"ListConnectedKestrabar", 25, 1,
     [](Draw&, int row) { std::free(timed(row, [&] { return ListConnectedKestrabar(); })); }},
    {"InitChannels", 40, 0,
     [](Draw& draw, int row) {
       const bool null_doc = draw.chance(10);
       const std::string doc = draw.document();
       timed(row, [&] { return InitChannels(null_doc ? nullptr : doc.c_str()); });
     }},
    {"GetDevices", 25, 1, [](Draw&, int row) { timed(row, [&] { return GetDevices(); }); }},
    {"GetFirstDevice", 25, 1,
     [](Draw&, int row) {
       const KestrabarDevice first = timed(row, [&] { return GetFirstDevice(); });
       if (first != nullptr) g_device_pool[g_pool_next++ % kDevicePool] = first;
     }},
};

static_assert(std::size(kCalls) == kExportCount, "one row per export");

int rowNamed(const char* name) {
  for (int row = 0; row < kExportCount; ++row) {
    if (std::strcmp(kCalls[row].name, name) == 0) return row;
  }
  return -1;
}
const int kFirmwareRow = rowNamed("TryFirmwareUpdate");

// A host thread: one call after another, drawn by the rows' weights of the
// phase, with short pauses now and then.
class Host {
 public:
  explicit Host(uint64_t seed) : m_draw(seed) {}

  void run() {
    const int storm_total = total(&ExportCall::storm_weight);
    const int calm_total = total(&ExportCall::calm_weight);
    while (g_phase.load() != Phase::kDone) {
      const bool storm = g_phase.load() == Phase::kStorm;
      const auto weight = storm ? &ExportCall::storm_weight : &ExportCall::calm_weight;
      int ticket = m_draw.pick(storm ? storm_total : calm_total);
      for (int row = 0; row < kExportCount; ++row) {
        ticket -= kCalls[row].*weight;
        if (ticket >= 0) continue;
        kCalls[row].call(m_draw, row);
        break;
      }
      if (m_draw.pick(4) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(m_draw.pick(400)));
    }
  }

 private:
  static int total(int ExportCall::*weight) {
    int sum = 0;
    for (const ExportCall& call : kCalls) sum += call.*weight;
    return sum;
  }

  Draw m_draw;
};

// ---- simulated devices --------------------------------------------------------

struct DeviceDriver {
  std::mt19937_64 rng;

  int pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }

  void fault() {
    const int i = pick(kDevices);
    const int id = g_ids[i];
    switch (pick(12)) {
      case 0:
        KestrabarSimSetReachable(id, false);
        break;
      case 1:
      case 2:
        KestrabarSimSetReachable(id, true);
        break;
      case 3:  // the link drops and the device is back at once
        KestrabarSimSetReachable(id, false);
        KestrabarSimSetReachable(id, true);
        break;
      case 4:
        KestrabarSimSetAuthenticated(id, false);
        break;
      case 5: {
        unsigned char bytes[64];
        const int length = 1 + pick(static_cast<int>(sizeof bytes));
        for (int k = 0; k < length; ++k) bytes[k] = static_cast<unsigned char>(pick(256));
        KestrabarSimSend(id, bytes, length);
        break;
      }
      case 6: {
        const unsigned char level[] = {static_cast<unsigned char>(pick(256))};
        KestrabarSimSend(id, level, 1);
        break;
      }
      case 7: {
        static const char* const kLines[] = {"TRIGGER\n", "T1\0", "AB\nCD\n", "\n\n\n"};
        const char* line = kLines[pick(4)];
        KestrabarSimSend(id, reinterpret_cast<const unsigned char*>(line),
                         static_cast<int>(std::strlen(line)) + 1);
        std::string long_line(static_cast<size_t>(pick(600)), 'x');
        long_line += '\n';
        KestrabarSimSend(id, reinterpret_cast<const unsigned char*>(long_line.data()),
                         static_cast<int>(long_line.size()));
        break;
      }
      case 8:
        KestrabarSimSetBattery(id, -1);  // silent
        break;
      case 9:
        KestrabarSimSetBattery(id, pick(256));
        break;
      case 10: {
        static const char* const kVersions[] = {"1.2", "1.2.0", "", nullptr};
        KestrabarSimSetFirmware(id, kVersions[pick(4)]);
        break;
      }
      default: {
        // An answer marker and part of a line, then nothing.
        const unsigned char partial[] = {kvr::protocol::kAnswerMarker, '1', '.'};
        KestrabarSimSend(id, partial, sizeof partial);
        break;
      }
    }
  }

  void switchAllOn() {
    for (int i = 0; i < kDevices; ++i) {
      KestrabarSimSetReachable(g_ids[i], true);
      KestrabarSimSetBattery(g_ids[i], 40 + 10 * i);
    }
  }
};

// Takes every write of the library off the simulated devices, so their
// queues stay short.
void drainWrites() {
  std::vector<unsigned char> buffer(4096);
  while (g_phase.load() != Phase::kDone) {
    bool any = false;
    for (int id : g_ids) {
      while (KestrabarSimTakeWrite(id, buffer.data(), static_cast<int>(buffer.size()), 0) >= 0) {
        any = true;
      }
    }
    if (!any) std::this_thread::sleep_for(2ms);
  }
}

// ---- companion application ----------------------------------------------------

std::string g_pipe_name;
std::string g_self_path;

// Starts a companion child; its standard input and output are pipes of ours.
pid_t spawnCompanion(uint64_t seed, int duration_ms, int* stop_fd, int* out_fd) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string seed_text = std::to_string(seed);
  const std::string duration_text = std::to_string(duration_ms);
  char* const args[] = {
      const_cast<char*>(g_self_path.c_str()),   const_cast<char*>("--companion"),
      const_cast<char*>(g_pipe_name.c_str()),   const_cast<char*>(seed_text.c_str()),
      const_cast<char*>(duration_text.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, g_self_path.c_str(), &actions, nullptr, args, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  *stop_fd = in[1];
  *out_fd = out[0];
  return pid;
}

void companion(uint64_t seed) {
  std::mt19937_64 rng(seed);
  while (g_phase.load() != Phase::kDone) {
    if (g_phase.load() != Phase::kStorm) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    // Away for a while, then serving for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 700));
    if (g_phase.load() != Phase::kStorm) continue;
    const int duration_ms = 300 + static_cast<int>(rng() % 2000);
    // One in four disappears abruptly, killed in the middle of its work.
    const bool killed = rng() % 4 == 0;
    const auto kill_at = Clock::now() + std::chrono::milliseconds(rng() % duration_ms);
    int stop_fd = -1;
    int out_fd = -1;
    g_companion_alive = true;
    const pid_t pid = spawnCompanion(rng(), duration_ms, &stop_fd, &out_fd);
    if (pid < 0) {
      g_companion_alive = false;
      fail("the companion could not be started");
      return;
    }
    ++g_companion_starts;
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (g_phase.load() != Phase::kStorm && stop_fd >= 0) {
        close(stop_fd);
        stop_fd = -1;
      }
      if (killed && Clock::now() >= kill_at && stop_fd >= 0) {
        kill(pid, SIGKILL);
        close(stop_fd);
        stop_fd = -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    g_companion_alive = false;
    if (stop_fd >= 0) close(stop_fd);
    char text[256] = {};
    const ssize_t got = read(out_fd, text, sizeof text - 1);
    close(out_fd);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && killed) {
      ++g_companion_kills;
      continue;
    }
    unsigned long long c[5] = {};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0 ||
        std::sscanf(text, "%llu %llu %llu %llu %llu", &c[0], &c[1], &c[2], &c[3], &c[4]) != 5) {
      fail("a companion ended badly (status %d)", status);
      continue;
    }
    g_companion_connections += c[0];
    g_handshakes += c[1];
    g_takeovers += c[2];
    g_command_messages += c[3];
    g_bad_messages += c[4];
    if (c[4] > 0) fail("the companion received %llu malformed command messages", c[4]);
  }
}

// ---- checks -------------------------------------------------------------------

std::vector<std::u16string> globalNames(kvr::BluetoothManager& manager) {
  std::vector<std::u16string> names;
  for (kvr::KestrabarVRDevice* device : manager.registry().snapshot(kvr::kChannelGlobal)) {
    names.emplace_back(device->name());
  }
  return names;
}

int g_max_export_ms = 500;
int g_max_firmware_ms = 12000;

// An export that has not returned long after its limit hangs its host: the
// run ends here with the export's name, instead of waiting for ever.
void watchExports() {
  const int64_t now = steadyNs();
  for (int h = 0; h < kHosts; ++h) {
    const int64_t since = g_in_flight[h].since_ns.load();
    const int which = g_in_flight[h].which.load();
    if (since == 0 || which < 0) continue;
    const int limit_ms = which == kFirmwareRow ? g_max_firmware_ms : g_max_export_ms;
    // Ten times the limit, and at least 10 s: a slow call is reported at
    // the end; this is for a call that does not return.
    const int64_t hang_ms = std::max<int64_t>(10LL * limit_ms, 10000);
    if ((now - since) / 1000000 > hang_ms) {
      fail("%s has not returned for %lld ms: the host hangs", kCalls[which].name,
           static_cast<long long>((now - since) / 1000000));
      std::_Exit(1);
    }
  }
}

// Every record the checker has seen in a list; the checker's alone until
// the run is over.
std::set<kvr::KestrabarVRDevice*>& seenRecords() {
  static auto* const records = new std::set<kvr::KestrabarVRDevice*>;
  return *records;
}

// Records still linked although no list of the current manager holds them
// (taken out of every list while linked). Each keeps its link, and may keep
// the stop timer of an endless rumble.
int linkedRecordsInNoList() {
  kvr::BluetoothManager* manager = kvr::session::manager();
  if (manager == nullptr) return 0;
  std::set<kvr::KestrabarVRDevice*> listed;
  for (const auto& list : manager->registry().snapshotAll())
    listed.insert(list.begin(), list.end());
  int count = 0;
  for (kvr::KestrabarVRDevice* device : seenRecords()) {
    if (device->linked() && listed.count(device) == 0) ++count;
  }
  return count;
}

// Watches the current manager's global channel: a record that leaves it
// other than by RemoveFromChannel or ClearChannel on channel 0 is lost.
void checkGlobalChannel() {
  kvr::BluetoothManager* last_manager = nullptr;
  std::set<std::u16string> seen;
  uint64_t last_done = 0;
  bool last_clean = false;
  while (g_phase.load() != Phase::kDone) {
    const int threads = threadCount();
    int peak = g_peak_threads.load();
    while (threads > peak && !g_peak_threads.compare_exchange_weak(peak, threads)) {
    }
    watchExports();
    const int active_before = g_removals_active.load();
    const uint64_t done_before = g_removals_done.load();
    kvr::BluetoothManager* manager = kvr::session::manager();
    if (manager != nullptr) {
      for (const auto& list : manager->registry().snapshotAll()) {
        for (kvr::KestrabarVRDevice* device : list) seenRecords().insert(device);
      }
      const auto names = globalNames(*manager);
      const uint64_t done_after = g_removals_done.load();
      // No removal under way or done around this look.
      const bool clean =
          active_before == 0 && g_removals_active.load() == 0 && done_before == done_after;
      const std::set<std::u16string> now(names.begin(), names.end());
      ++g_global_checks;
      if (manager == last_manager && clean && last_clean && done_after == last_done) {
        for (const std::u16string& name : seen) {
          if (now.count(name) == 0) {
            ++g_records_lost;
            fail("a record left the global channel without a removal");
          }
        }
      }
      last_manager = manager;
      last_done = done_after;
      last_clean = clean;
      seen = now;
    }
    std::this_thread::sleep_for(3ms);
  }
}

// The record of a device in any list of the current manager, linked.
bool linked(kvr::BluetoothManager* manager, const char16_t* name) {
  if (manager == nullptr) return false;
  for (const auto& list : manager->registry().snapshotAll()) {
    for (kvr::KestrabarVRDevice* device : list) {
      if (std::u16string(device->name()) == name && device->linked()) return true;
    }
  }
  return false;
}

struct Figures {
  int reconnects = 0;
  double reconnect_max_ms = 0;  // library clock
  double reconnect_sum_ms = 0;
  double back_to_bluetooth_max_ms = 0;  // real time
  int recoveries = 0;
};

// One calm spell: the companion leaves, the hosts stop commanding, every
// device is switched on, and each must be linked within two discovery
// periods of the library's clock.
void recover(DeviceDriver& driver, Figures& figures, const Options& options) {
  g_phase = Phase::kRecovery;
  ++figures.recoveries;
  kvr::PipeManager* pipe = kvr::session::companionLink();

  // The companion child stops once it sees the calm spell; wait until it has.
  const auto calm = Clock::now();
  while (g_companion_alive) {
    if (msSince(calm) > 30000) {
      fail("the companion did not stop for the calm spell");
      return;
    }
    std::this_thread::sleep_for(1ms);
  }

  // The library takes the devices back once the companion has gone.
  const auto left = Clock::now();
  while (pipe != nullptr &&
         (pipe->redirected() || kvr::test::PipeManagerPeer::pipe(*pipe).valid() ||
          kvr::session::manager() == nullptr)) {
    if (msSince(left) > 60000.0 / options.scale + 5000) {
      fail("the library did not come back to Bluetooth after the companion left");
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
  figures.back_to_bluetooth_max_ms = std::max(figures.back_to_bluetooth_max_ms, msSince(left));

  SetActive(true);
  kvr::BluetoothManager* manager = kvr::session::manager();
  bool was_linked[kDevices];
  for (int i = 0; i < kDevices; ++i) was_linked[i] = linked(manager, kDeviceNames16[i]);
  driver.switchAllOn();
  const int64_t t0 = kvr::platform::clockNowNs();
  const double limit_ms =
      2.0 * kvr::test::BluetoothManagerPeer::state(*manager).searchPeriodS() * 1000.0;

  bool done[kDevices] = {};
  int remaining = kDevices;
  while (remaining > 0) {
    const double elapsed_ms = static_cast<double>(kvr::platform::clockNowNs() - t0) / 1e6;
    for (int i = 0; i < kDevices; ++i) {
      if (done[i] || !linked(manager, kDeviceNames16[i])) continue;
      done[i] = true;
      --remaining;
      if (was_linked[i]) continue;
      ++figures.reconnects;
      figures.reconnect_sum_ms += elapsed_ms;
      figures.reconnect_max_ms = std::max(figures.reconnect_max_ms, elapsed_ms);
    }
    if (remaining > 0 && elapsed_ms > limit_ms) {
      for (int i = 0; i < kDevices; ++i) {
        if (!done[i]) fail("device %d was not linked within two discovery periods", i);
      }
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  if (kvr::session::manager() != manager) {
    fail("the manager was replaced during a recovery");
  }
  // Calm for the thread count: a short rumble everywhere takes over any
  // endless one's stop timer, and listening ends. Then the greeting rumbles'
  // and these stop timers run out.
  RumbleChannel(0, 0.01f, kvr::kChannelGlobal);
  for (const kvr::AssignableChannel& channel : kvr::kAssignable) {
    RumbleChannel(0, 0.01f, channel.id);
  }
  cancelTrigger();
  std::this_thread::sleep_for(
      std::chrono::milliseconds(static_cast<int>(3000 / options.scale) + 200));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--companion") == 0) {
    signal(SIGPIPE, SIG_IGN);
    return soak::companionChild(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]));
  }
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: kvr_soak [--seconds S] [--scale F] [--round S] [--seed N]\n"
                 "                [--max-export-ms MS] [--max-firmware-ms MS]\n"
                 "                [--max-thread-growth N] [--max-rss-growth-mb MB] [--log FILE]\n");
    return 2;
  }
  if (options.seed == 0)
    options.seed = static_cast<uint64_t>(Clock::now().time_since_epoch().count());

  // The report keeps the original standard output; the library logs to
  // /dev/null or the given file.
  std::fflush(stdout);
  g_out = fdopen(dup(1), "w");
  if (g_out == nullptr) g_out = stderr;
  const int log_fd = options.log_path != nullptr
                         ? open(options.log_path, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                         : open("/dev/null", O_WRONLY);
  if (log_fd >= 0) {
    dup2(log_fd, 1);
    close(log_fd);
  }

  g_max_export_ms = options.max_export_ms;
  g_max_firmware_ms = options.max_firmware_ms;
  std::fprintf(g_out, "kvr_soak: %.0f s, time scale %.0f, seed %llu\n", options.seconds,
               options.scale, static_cast<unsigned long long>(options.seed));
  std::fflush(g_out);

  char self[4096] = {};
  const ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
  g_self_path = self_length > 0 ? std::string(self, static_cast<size_t>(self_length)) : argv[0];

  KestrabarSimSetTimeScale(options.scale);
  g_pipe_name = "KestrabarVR_Soak_" + std::to_string(getpid());
  KestrabarSimSetPipeName(g_pipe_name.c_str());
  for (int i = 0; i < kDevices; ++i) {
    g_ids[i] = KestrabarSimAddDevice(kDeviceNames[i], i % 2);
    KestrabarSimSetBattery(g_ids[i], 40 + 10 * i);
    if (i % 2 == 0) KestrabarSimSetFirmware(g_ids[i], "1.2");
  }
  KestrabarSimSetRadioCount(2);

  const auto start = Clock::now();
  std::mt19937_64 seeds(options.seed);
  DeviceDriver driver{std::mt19937_64(seeds())};

  std::vector<std::thread> threads;
  for (int h = 0; h < kHosts; ++h) {
    threads.emplace_back([seed = seeds(), h] {
      t_host = h;
      Host(seed).run();
    });
  }
  threads.emplace_back(drainWrites);
  threads.emplace_back(companion, seeds());
  threads.emplace_back(checkGlobalChannel);

  Figures figures;
  int warm_threads = -1;
  int warm_fds = -1;
  double warm_heap = -1;
  double warm_rss = 0;
  const auto storm_ms = std::chrono::milliseconds(static_cast<int>(options.round_seconds * 650));
  for (;;) {
    g_phase = Phase::kStorm;
    const auto storm_end = Clock::now() + storm_ms;
    while (Clock::now() < storm_end) {
      driver.fault();
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + driver.pick(30)));
    }
    recover(driver, figures, options);
    if (warm_threads < 0) {
      warm_threads = threadCount();
      warm_rss = residentMb();
      warm_fds = openDescriptors();
      warm_heap = heapInUseMb();
    }
    if (msSince(start) + options.round_seconds * 1000 > options.seconds * 1000) break;
  }
  const int end_threads = threadCount();
  const double end_rss = residentMb();
  const int end_fds = openDescriptors();
  const double end_heap = heapInUseMb();
  // For a look at the threads with a debugger.
  if (const char* hold = std::getenv("KVR_SOAK_HOLD_MS")) {
    std::fprintf(g_out, "holding %s ms, pid %d\n", hold, static_cast<int>(getpid()));
    std::fflush(g_out);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(hold)));
  }
  g_phase = Phase::kDone;
  for (auto& thread : threads) thread.join();

  // End what the run started before the process exits: worker threads still
  // running at exit hold memory that only their stacks point to, which
  // LeakSanitizer's exit check may or may not see depending on where each
  // thread is.
  const auto shutdown_start = Clock::now();
  KestrabarShutdown();
  const double shutdown_ms = msSince(shutdown_start);
  const int after_shutdown_threads = threadCount();

  // ---- report ----
  uint64_t calls = 0;
  int64_t longest_ns = 0;
  int longest = -1;
  std::fprintf(g_out, "\n%-24s %10s %12s\n", "export", "calls", "longest ms");
  for (int e = 0; e < kExportCount; ++e) {
    const ExportStat& s = g_stats[e];
    calls += s.calls;
    std::fprintf(g_out, "%-24s %10llu %12.3f\n", kCalls[e].name,
                 static_cast<unsigned long long>(s.calls.load()),
                 static_cast<double>(s.max_ns.load()) / 1e6);
    if (s.calls == 0) fail("%s was never called", kCalls[e].name);
    if (e != kFirmwareRow && s.max_ns > longest_ns) {
      longest_ns = s.max_ns;
      longest = e;
    }
  }
  const double longest_ms = static_cast<double>(longest_ns) / 1e6;
  const double firmware_ms = static_cast<double>(g_stats[kFirmwareRow].max_ns) / 1e6;
  std::fprintf(g_out, "\nexports called: %llu in %.1f s\n", static_cast<unsigned long long>(calls),
               msSince(start) / 1000.0);
  std::fprintf(g_out, "longest export (TryFirmwareUpdate aside): %.3f ms (%s), limit %d ms\n",
               longest_ms, longest >= 0 ? kCalls[longest].name : "-", options.max_export_ms);
  std::fprintf(g_out, "longest TryFirmwareUpdate: %.3f ms, limit %d ms\n", firmware_ms,
               options.max_firmware_ms);
  if (longest_ms > options.max_export_ms) fail("an export took longer than its limit");
  if (firmware_ms > options.max_firmware_ms) fail("TryFirmwareUpdate took longer than its limit");

  std::fprintf(g_out,
               "recoveries: %d; reconnections: %d, longest %.0f ms, mean %.0f ms of the library's "
               "clock (limit: two discovery periods, 10000 ms); back on Bluetooth within %.0f ms "
               "real\n",
               figures.recoveries, figures.reconnects, figures.reconnect_max_ms,
               figures.reconnects > 0 ? figures.reconnect_sum_ms / figures.reconnects : 0.0,
               figures.back_to_bluetooth_max_ms);
  std::fprintf(g_out,
               "companion: %llu started (%llu killed), %llu connections, %llu handshakes, %llu "
               "valid takeover replies, %llu command messages (%llu malformed)\n",
               static_cast<unsigned long long>(g_companion_starts.load()),
               static_cast<unsigned long long>(g_companion_kills.load()),
               static_cast<unsigned long long>(g_companion_connections.load()),
               static_cast<unsigned long long>(g_handshakes.load()),
               static_cast<unsigned long long>(g_takeovers.load()),
               static_cast<unsigned long long>(g_command_messages.load()),
               static_cast<unsigned long long>(g_bad_messages.load()));
  std::fprintf(g_out, "global channel: %llu checks, %llu records lost\n",
               static_cast<unsigned long long>(g_global_checks.load()),
               static_cast<unsigned long long>(g_records_lost.load()));
  std::fprintf(
      g_out,
      "threads: %d after the first recovery, %d after the last, peak %d (limit +%d, and one "
      "per linked record in no list)\n",
      warm_threads, end_threads, g_peak_threads.load(), options.max_thread_growth);
  std::fprintf(g_out,
               "resident memory: %.1f MB after the first recovery, %.1f MB after the last "
               "(limit +%.0f MB)\n",
               warm_rss, end_rss, options.max_rss_growth_mb);
  std::fprintf(g_out, "KestrabarShutdown: %.1f ms (limit 3000 ms), threads after it: %d\n",
               shutdown_ms, after_shutdown_threads);
  if (shutdown_ms > 3000) fail("KestrabarShutdown took longer than its limit");
  const int orphans = linkedRecordsInNoList();
  std::fprintf(g_out, "linked records in no list (taken out while linked): %d\n", orphans);
  if (warm_heap >= 0) {
    std::fprintf(g_out,
                 "heap in use (sanitizer's count): %.1f MB after the first recovery, %.1f MB "
                 "after the last\n",
                 warm_heap, end_heap);
  }
  if (end_threads > warm_threads + options.max_thread_growth + orphans) {
    fail("the thread count grew");
  }
  // Each such record keeps its socket: both ends of the simulated link.
  std::fprintf(g_out,
               "open descriptors: %d after the first recovery, %d after the last (limit +%d, "
               "and two per linked record in no list)\n",
               warm_fds, end_fds, options.max_thread_growth);
  if (end_fds > warm_fds + options.max_thread_growth + 2 * orphans) {
    fail("open descriptors grew");
  }
  if (end_rss > warm_rss + options.max_rss_growth_mb) fail("resident memory grew");
  if (figures.recoveries < 2) fail("fewer than two recoveries: run longer");

  const int failures = g_failures.load();
  std::fprintf(g_out, "%s\n", failures == 0 ? "soak: PASS" : "soak: FAIL");
  std::fflush(g_out);
  return failures == 0 ? 0 : 1;
}
