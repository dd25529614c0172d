// A game for the companion tests: a host of the simulator library in its own
// process, with two simulated devices of its own, driven line by line on
// standard input. It answers each line with one line on standard output.
//   wait-state STATE MS    wait until KestrabarGetStatus reports STATE (a number)
//   kick POWER CHANNEL     KickChannel
//   rumble POWER SECONDS CHANNEL
//   battery                GetBatteryLevel
//   wait-linked DEVICE MS  KestrabarSimWaitLinked
//   take DEVICE MS         the next write on a device that is no keep-alive, in hex
//   quit
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "KestrabarVR_Ext.h"
#include "KestrabarVR_Sim.h"

namespace {

bool waitState(int wanted, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    KestrabarStatus status{};
    status.size = sizeof status;
    if (KestrabarGetStatus(&status) && status.state == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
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
    } else if (verb == "quit") {
      break;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  KestrabarShutdown();
  return 0;
}
