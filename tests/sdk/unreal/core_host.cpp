// The Unreal plugin's plain C++ (Source/KestrabarVR/Private/KestrabarVRCore.cpp
// of the plugin zip) outside Unreal, as an Editor build uses it
// (KESTRABARVR_USE_SIMULATOR=1): the library loaded from the plugin's binaries
// folder given as the argument, as the module's start-up does, then the log
// into a sink by level, the setting's simulated devices, a device list from
// the events, a kick, the status, and the
// shutdown that the module's shut-down makes. Linked like the plugin links:
// on Windows through the zip's import library with the DLL delay-loaded, on
// Linux against the zip's shared object. Prints each check on stderr.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KestrabarVRCore.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

int g_checks = 0;
int g_failures = 0;

void check(bool condition, const std::string& what) {
  ++g_checks;
  if (!condition) ++g_failures;
  std::fprintf(stderr, "%s %s\n", condition ? "ok  " : "FAIL", what.c_str());
}

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
bool g_bad_line = false;  // a line break, an empty line or a level below info

void collect(void* context, int32_t level, const char* line) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  if (level < KESTRABAR_LOG_INFO || *line == '\0' || std::strchr(line, '\n') != nullptr) {
    g_bad_line = true;
  }
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

size_t line_count() {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  return g_lines.size();
}

bool logged(const char* text) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  for (const std::string& line : g_lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

#if !defined(_WIN32)
// The library an address belongs to, to tell copies apart.
const void* module_of(const void* address) {
  Dl_info info;
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: core_host PLUGIN_BINARIES_FOLDER\n");
    return 2;
  }
#if defined(_WIN32)
  // Delay-loaded: nothing of the library is mapped before the module loads it.
  check(GetModuleHandleA(KestrabarVRCore::LibraryFileName()) == nullptr,
        "the DLL is not loaded at start (delay-loaded)");
#endif
  std::string error;
  void* handle = KestrabarVRCore::Load(argv[1], &error);
  check(handle != nullptr, std::string("Load from the plugin's folder ") + error);
  if (handle == nullptr) return 1;
#if defined(_WIN32)
  // The delay-loaded imports bind by module name: to the one DLL of that
  // name in the process, which must be the plugin folder's.
  check(GetModuleHandleA(KestrabarVRCore::LibraryFileName()) == static_cast<HMODULE>(handle),
        "the DLL of that name in the process is the one Load loaded");
  char path[MAX_PATH] = {};
  GetModuleFileNameA(static_cast<HMODULE>(handle), path, MAX_PATH);
  check(std::string(path).find("Binaries") != std::string::npos,
        std::string("loaded from the plugin's Binaries folder: ") + path);
#else
  check(module_of(reinterpret_cast<const void*>(&KestrabarVersion)) ==
            module_of(dlsym(handle, "KestrabarVersion")),
        "Load gives the copy the program was linked with, not a second one");
#endif
  check(std::strcmp(KestrabarVersion(), KESTRABARVR_VERSION_STR) == 0,
        std::string("KestrabarVersion ") + KestrabarVersion());

  KestrabarVRCore::SetLogSink(&collect, &g_lines);
  KestrabarSimSetTimeScale(20);
  KestrabarSimSetPipeName(
      ("kestrabar-unreal-core-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))
          .c_str());
  // What the node InitRifle does with the plugin's setting, twice (a second
  // Play session): the devices are added once.
  const int added = KestrabarVRCore::EnsureSimulatedDevices(2);
  check(added == 2 && KestrabarVRCore::EnsureSimulatedDevices(2) == 0,
        "the setting's simulated devices are added once: " + std::to_string(added));
  const int first = 0;
  const int second = 1;
  KestrabarSimSetBattery(second, 70);
  InitRifle();

  // A frame loop: the device list from the events.
  KestrabarVRCore::DeviceList devices;
  bool all_linked = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!all_linked && std::chrono::steady_clock::now() < deadline) {
    devices.Poll();
    int ready = 0;
    for (const KestrabarVRCore::Device& device : devices.Devices()) {
      if (device.linked && device.battery > 0) ++ready;
    }
    all_linked = ready == 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  check(all_linked && devices.Devices().size() == 2 &&
            devices.Devices()[0].name == "KestrabarVR 0001" && devices.Devices()[1].battery == 70,
        "both devices linked, with their batteries, from the events");
  const KestrabarStatus status = KestrabarVRCore::Status();
  check(status.state == KESTRABAR_STATE_LINKED && status.linked == 2,
        std::string("status ") + KestrabarVRCore::StateName(status.state));

  KickChannel(200, 0);
  bool kicked = false;
  KestrabarSimCommand command;
  while (!kicked && KestrabarSimTakeCommand(first, &command, 2000) == 0) {
    kicked = command.kind == KESTRABAR_SIM_KICK && command.power == 200;
  }
  check(kicked, "KickChannel(200, all) reached the first device");
  check(logged("KestrabarVR 0001"), "the log reached the sink");
  check(!logged("IsAlive") && !logged("redirection"), "no line of a command at the default level");
  {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    check(!g_bad_line, "lines without breaks, none empty, info and above");
  }
  // The Output Log's verbosity of each level, as the module shows it.
  using KestrabarVRCore::LogVerbosity;
  const std::pair<int32_t, LogVerbosity> verbosities[] = {
      {KESTRABAR_LOG_TRACE, LogVerbosity::Verbose},
      {KESTRABAR_LOG_INFO, LogVerbosity::Log},
      {KESTRABAR_LOG_WARNING, LogVerbosity::Warning},
      {KESTRABAR_LOG_ERROR, LogVerbosity::Error},
      {7, LogVerbosity::Error}};
  for (const auto& row : verbosities) {
    check(KestrabarVRCore::VerbosityOf(row.first) == row.second,
          "verbosity of level " + std::to_string(row.first));
  }

  // The module's shut-down.
  KestrabarVRCore::SetLogSink(nullptr, nullptr);
  const size_t lines = line_count();
  KestrabarShutdown();
  check(KestrabarVRCore::Status().state == KESTRABAR_STATE_UNINITIALISED,
        "uninitialised after the shutdown");
  check(line_count() == lines, "no line reaches the sink after it was removed");
  KestrabarVRCore::Unload(handle);
  std::fprintf(stderr, "Unreal core: %d of %d checks passed\n", g_checks - g_failures, g_checks);
  return g_failures == 0 ? 0 : 1;
}
