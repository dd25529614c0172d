#include "world.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kvr::bthdouble {

namespace {

std::mutex g_world_mutex;
std::set<uint64_t> g_paired;         // guarded by g_world_mutex
std::map<uint64_t, SOCKET> g_links;  // guarded by g_world_mutex

std::wstring scenarioPath() {
  wchar_t path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"KVR_BTH_DOUBLE_SCENARIO", path, MAX_PATH) == 0) return {};
  return path;
}

// A link is up while its socket is open, connected, and the device has not
// closed its end (a zero-length peek), as the stack's baseband connection
// would be.
bool linkUp(SOCKET socket) {
  sockaddr_storage peer{};
  int length = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval now{};
  if (select(0, &readable, nullptr, nullptr, &now) <= 0) return true;
  char byte = 0;
  return recv(socket, &byte, 1, MSG_PEEK) > 0;
}

}  // namespace

Scenario currentWorld() {
  Scenario world = loadScenario(scenarioPath());
  std::map<uint64_t, SOCKET> links;
  {
    std::lock_guard<std::mutex> lock(g_world_mutex);
    for (Device& device : world.devices) {
      if (g_paired.count(device.address) != 0) device.paired = true;
    }
    links = g_links;
  }
  // The sockets are looked at outside the lock: the calls may take a while.
  for (Device& device : world.devices) {
    const auto link = links.find(device.address);
    if (device.link_reported && link != links.end() && linkUp(link->second)) {
      device.connected = true;
    }
  }
  return world;
}

void notePaired(uint64_t address) {
  std::lock_guard<std::mutex> lock(g_world_mutex);
  g_paired.insert(address);
}

void noteLink(uint64_t address, SOCKET socket) {
  std::lock_guard<std::mutex> lock(g_world_mutex);
  g_links[address] = socket;
}

}  // namespace kvr::bthdouble
