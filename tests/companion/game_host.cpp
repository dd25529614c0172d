// A game for the companion tests: a host of the simulator library in its own
// process, with two simulated devices of its own, driven line by line on
// standard input. It answers each line with one line on standard output.
//   wait-state STATE MS    wait until KestrabarGetStatus reports STATE (a number)
//   kick POWER CHANNEL     KickChannel
//   rumble POWER SECONDS CHANNEL
//   battery                GetBatteryLevel
//   wait-linked DEVICE MS  KestrabarSimWaitLinked
//   take DEVICE MS         the next write on a device that is no keep-alive, in hex
//   bt-kicks N CHANNEL DEVICE GAP_MS  N kicks of powers 1, 2, ... on Bluetooth,
//                          GAP_MS apart, each timed from the call to the device's
//                          write: "us T1 T2 ..." in microseconds
//   stamped-kicks N CHANNEL GAP_MS  N kicks of powers 1, 2, ... N (at most 255),
//                          GAP_MS apart: "ns T1 T2 ..." (steady clock before each call)
//   quit
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_Ext.h"
#include "KestrabarVR_Sim.h"

namespace {

// Looks at `condition` every 5 ms for up to `timeout_ms`; whether it held.
template <typename Condition>
bool waitUntil(Condition condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool waitState(int wanted, int timeout_ms) {
  return waitUntil(
      [wanted] {
        KestrabarStatus status{};
        status.size = sizeof status;
        return KestrabarGetStatus(&status) && status.state == wanted;
      },
      timeout_ms);
}

std::string take(int device, int timeout_ms) {
  unsigned char bytes[64];
  const int length = KestrabarSimTakeNonKeepAliveWrite(device, bytes, sizeof bytes, timeout_ms);
  if (length < 0) return "none";
  std::string hex;
  char part[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X", static_cast<unsigned>(bytes[i]));
    hex += part;
  }
  return hex;
}

std::chrono::steady_clock::time_point::rep nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Kicks of powers 1, 2, ... on Bluetooth, each timed from just before the
// call to the moment an observer thread sees the device's write. The
// observer looks every millisecond, as the companion's monitor of its
// devices does, so both paths carry the same delay of observation.
std::string btKicks(int count, int channel, int device, int gap_ms) {
  std::vector<long long> seen(256, -1);
  std::atomic<int> kicks_seen{0};
  std::atomic<bool> observing{true};
  std::thread observer([&] {
    unsigned char bytes[64];
    while (observing) {
      const int length = KestrabarSimTakeNonKeepAliveWrite(device, bytes, sizeof bytes, 0);
      if (length < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (length == 4 && bytes[2] == 0 && seen[bytes[3]] < 0) {
        seen[bytes[3]] = nowNs();
        ++kicks_seen;
      }
    }
  });
  std::vector<long long> sent;
  for (int i = 0; i < count; ++i) {
    sent.push_back(nowNs());
    KickChannel(static_cast<uint8_t>(i + 1), channel);
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
  // Every kick has reached the device; one that never does is left out.
  waitUntil([&] { return kicks_seen.load() >= count; }, 2000);
  observing = false;
  observer.join();
  std::string out = "us";
  for (int i = 0; i < count; ++i) {
    if (seen[static_cast<size_t>(i + 1)] >= 0) {
      out += " " + std::to_string(
                       (seen[static_cast<size_t>(i + 1)] - sent[static_cast<size_t>(i)]) / 1000.0);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvr_game_host PIPE_NAME\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  KestrabarSimSetTimeScale(20);
  KestrabarSimSetPipeName(argv[1]);
  for (const char* name : {"KestrabarVR 0001", "KestrabarVR 0002"}) {
    KestrabarSimSetBattery(KestrabarSimAddDevice(name, 0), 50);
  }
  // The library's log stays out of the answers.
  KestrabarSetLogCallback([](void*, const char*) {}, nullptr);
  InitRifle();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "wait-state") {
      int state = 0, ms = 0;
      words >> state >> ms;
      std::cout << (waitState(state, ms) ? "state " + std::to_string(state)
                                         : std::string("timeout"))
                << std::endl;
    } else if (verb == "kick") {
      int power = 0, channel = 0;
      words >> power >> channel;
      KickChannel(static_cast<uint8_t>(power), channel);
      std::cout << "done" << std::endl;
    } else if (verb == "rumble") {
      int power = 0, channel = 0;
      float seconds = 0;
      words >> power >> seconds >> channel;
      RumbleChannel(static_cast<uint8_t>(power), seconds, channel);
      std::cout << "done" << std::endl;
    } else if (verb == "battery") {
      std::cout << "battery " << static_cast<int>(GetBatteryLevel()) << std::endl;
    } else if (verb == "wait-linked") {
      int device = 0, ms = 0;
      words >> device >> ms;
      std::cout << (KestrabarSimWaitLinked(device, ms) == 0 ? "linked" : "timeout") << std::endl;
    } else if (verb == "take") {
      int device = 0, ms = 0;
      words >> device >> ms;
      std::cout << take(device, ms) << std::endl;
    } else if (verb == "bt-kicks") {
      int count = 0, channel = 0, device = 0, gap_ms = 0;
      words >> count >> channel >> device >> gap_ms;
      std::cout << btKicks(std::min(count, 255), channel, device, gap_ms) << std::endl;
    } else if (verb == "stamped-kicks") {
      int count = 0, channel = 0, gap_ms = 0;
      words >> count >> channel >> gap_ms;
      std::string out = "ns";
      for (int i = 0; i < count && i < 255; ++i) {
        out += " " + std::to_string(nowNs());
        KickChannel(static_cast<uint8_t>(i + 1), channel);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
      }
      std::cout << out << std::endl;
    } else if (verb == "quit") {
      break;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  KestrabarShutdown();
  return 0;
}
