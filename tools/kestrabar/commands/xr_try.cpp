// xr try: the OpenXR layer at work without a headset. A small OpenXR game
// (xr_game.h) runs through the system's loader, which loads the installed
// layer and, through XR_RUNTIME_JSON, the SDK's headless runtime; the layer
// loads the simulator build, on which four simulated devices stand in for
// the real ones. The tool loads the loader at run time, so it needs it only
// for this subcommand.
#include "commands/commands.h"
#include "commands/xr.h"
#include "config.h"
#include "interrupt.h"
#include "protocol/channel_model.h"
#include "protocol/protocol.h"

#if defined(KESTRABAR_XR_TRY) && !defined(_WIN32)

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "xr_game.h"

namespace kestrabar {

namespace {

using Clock = std::chrono::steady_clock;
using kvr_xr_game::Hand;

constexpr int kDevices = 4;  // rifleButt, rifleBolt, pistol1, pistol2 by the rifle order
constexpr double kScale = 20;

#ifndef KESTRABAR_BUILT_XR_DATA
#define KESTRABAR_BUILT_XR_DATA ""
#endif
#ifndef KESTRABAR_BUILT_SIMULATOR
#define KESTRABAR_BUILT_SIMULATOR ""
#endif

const char kRuntimeManifest[] = "openxr/1/kestrabar_xr_runtime.json";
const char kLayerManifest[] = "openxr/1/api_layers/implicit.d/XrApiLayer_kestrabar.json";

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The data folder (share/) holding the runtime's and the layer's manifests:
// the SDK's beside the tool's bin/, else the build tree's.
std::string dataFolder() {
  for (const std::string& folder :
       {executableFolder() + "../share", std::string(KESTRABAR_BUILT_XR_DATA)}) {
    if (!folder.empty() && fileExists(folder + "/" + kRuntimeManifest)) {
      return std::filesystem::path(folder).lexically_normal().string();
    }
  }
  return "";
}

std::string simulatorPath() {
  std::string beside = executableFolder() + simulatorLibraryName();
  if (fileExists(beside)) return beside;
  std::string built = KESTRABAR_BUILT_SIMULATOR;
  return !built.empty() && fileExists(built) ? built : "";
}

// Waits until `done` holds or `seconds` of real time have passed.
template <typename Condition>
bool waitUntil(double seconds, Condition done) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline || interrupted()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A kick's or a rumble's end: the command with power 0.
bool isEnd(const DeviceWrite& write) { return write.bytes.size() == 4 && write.bytes[3] == 0; }

bool isRumbleStop(const DeviceWrite& write) {
  return isEnd(write) && write.bytes[2] == kvr::protocol::kRumble;
}

bool isKeepAlive(const DeviceWrite& write) {
  return write.bytes.size() == 1 && write.bytes[0] == kvr::protocol::kPingByte;
}

std::vector<DeviceWrite> commandsOf(SimMonitor& monitor, int device) {
  std::vector<DeviceWrite> writes = monitor.peek(device);
  writes.erase(std::remove_if(writes.begin(), writes.end(), isKeepAlive), writes.end());
  return writes;
}

// Every device linked and its greeting (a rumble and its stop) over.
bool waitForGreetedDevices(const Library& library, SimMonitor& monitor) {
  KestrabarStatus status{};
  if (!waitUntil(15, [&] { return library.status(&status) && status.linked == kDevices; })) {
    return false;
  }
  return waitUntil(10, [&] {
    for (int id = 0; id < kDevices; ++id) {
      const std::vector<DeviceWrite> writes = commandsOf(monitor, id);
      if (writes.empty() || !isRumbleStop(writes.back())) return false;
    }
    return true;
  });
}

// The list each simulated device sits in (0 for none), by the library's
// document.
std::vector<int32_t> listsOfDevices(const Library& library) {
  std::vector<std::string> lists[kvr::kAssignableChannels];
  std::vector<int32_t> found(kDevices, 0);
  if (!parseChannels(library.listChannels(), lists)) return found;
  for (int id = 0; id < kDevices; ++id) {
    for (size_t k = 0; k < kvr::kAssignableChannels; ++k) {
      if (std::find(lists[k].begin(), lists[k].end(), simulatedName(id)) != lists[k].end()) {
        found[id] = kvr::kAssignable[k].id;
      }
    }
  }
  return found;
}

// One pulse of the game's and the devices the layer's settings send it to.
struct Pulse {
  Hand hand;
  XrDuration duration;
  float amplitude;
};

std::vector<bool> devicesReachedBy(const kvr_xr::Settings& settings, const Pulse* pulses,
                                   size_t count, const std::vector<int32_t>& lists) {
  std::vector<bool> reached(kDevices, false);
  if (!settings.enabled) return reached;
  for (size_t p = 0; p < count; ++p) {
    const int hand = pulses[p].hand == Hand::kLeft ? kvr_xr::kLeft : kvr_xr::kRight;
    if (kvr_xr::mapVibration(settings, pulses[p].duration, pulses[p].amplitude).kind ==
        kvr_xr::Command::kNone) {
      continue;
    }
    for (int id = 0; id < kDevices; ++id) {
      if (kvr::commandReachesList(settings.channel[hand], lists[id])) reached[id] = true;
    }
  }
  return reached;
}

std::string resultText(XrResult result) {
  return result == XR_SUCCESS ? "XR_SUCCESS" : "result " + std::to_string(result);
}

// The lines the layer's log gained after `offset` (all of it when it was
// started afresh meanwhile): its own lines, and how many of the library's.
std::string logSince(const std::string& path, std::streamoff offset) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "  (no log file " + path + ")\n";
  file.seekg(0, std::ios::end);
  if (file.tellg() < offset) offset = 0;
  file.seekg(offset);
  std::string line, text;
  int library_lines = 0;
  while (std::getline(file, line)) {
    if (line.rfind("OpenXR layer : ", 0) == 0) {
      text += "  " + line + "\n";
    } else if (!line.empty()) {
      ++library_lines;
    }
  }
  if (text.empty() && library_lines == 0) return "  (nothing)\n";
  return text + "  (and " + std::to_string(library_lines) + " lines of the library's log)\n";
}

std::streamoff fileSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  return file ? static_cast<std::streamoff>(file.tellg()) : 0;
}

// Makes the loader find the layer: when no manifest of it is where the
// loader looks, this run adds the SDK's data folder to XDG_DATA_DIRS.
std::string findLayer(const std::string& data) {
  const std::vector<LayerManifest> manifests = findLayerManifests();
  if (!manifests.empty()) return "layer:    " + manifests.front().path + "\n";
  if (!fileExists(data + "/" + kLayerManifest)) {
    return "layer:    not installed where the OpenXR loader looks (see kestrabar xr status)\n";
  }
  const std::string dirs = environmentValue("XDG_DATA_DIRS");
  const std::string added = data + ":" + (dirs.empty() ? "/usr/local/share:/usr/share" : dirs);
  setenv("XDG_DATA_DIRS", added.c_str(), 1);
  return "layer:    " + data + "/" + kLayerManifest +
         "\n          (not where the loader looks: this run adds " + data +
         " to XDG_DATA_DIRS;\n           for games, export XDG_DATA_DIRS=\"" + data +
         ":${XDG_DATA_DIRS:-/usr/local/share:/usr/share}\")\n";
}

}  // namespace

int runXrTry(const std::string& application) {
  const std::string data = dataFolder();
  if (data.empty()) {
    complain("kestrabar: no headless OpenXR runtime (" + std::string(kRuntimeManifest) +
             ") beside the tool: xr try runs from the SDK's bin/ or the build folder\n");
    return kExitFailure;
  }
  const std::string simulator = simulatorPath();
  if (simulator.empty()) {
    complain(std::string("kestrabar: no simulator library ") + simulatorLibraryName() +
             " beside the tool\n");
    return kExitFailure;
  }
  void* loader = dlopen("libopenxr_loader.so.1", RTLD_NOW | RTLD_LOCAL);
  auto* get_proc_addr =
      loader != nullptr
          ? reinterpret_cast<PFN_xrGetInstanceProcAddr>(dlsym(loader, "xrGetInstanceProcAddr"))
          : nullptr;
  if (get_proc_addr == nullptr) {
    const char* why = dlerror();
    complain("kestrabar: no OpenXR loader (" + std::string(why != nullptr ? why : "") +
             "); on Debian: apt-get install libopenxr-loader1\n");
    return kExitFailure;
  }

  // The game's loader reads these; the layer loads the library the tool
  // plays the devices of.
  const std::string runtime = data + "/" + kRuntimeManifest;
  setenv("XR_RUNTIME_JSON", runtime.c_str(), 1);
  setenv(kvr_xr::kLibraryEnvironment, simulator.c_str(), 1);
  setenv("KESTRABAR_LOG", "off", 1);
  std::string text = "OpenXR game \"" + application + "\" through the system's OpenXR loader\n" +
                     "runtime:  " + runtime + " (headless, no headset)\n" + findLayer(data);
  if (!environmentValue(kvr_xr::kDisableEnvironment).empty()) {
    text += std::string("          switched off: ") + kvr_xr::kDisableEnvironment + " is set\n";
  }
  Library library;
  if (!library.load(simulator) || !library.isSimulator()) {
    complain("kestrabar: " + library.error() + "\n");
    return kExitFailure;
  }
  const SimExports& sim = library.sim();
  sim.SetTimeScale(kScale);
  sim.SetPipeName(("KestrabarVR_SoftwarePipe_kestrabar_xr_" + std::to_string(getpid())).c_str());
  for (int id = 0; id < kDevices; ++id) sim.AddDevice(simulatedName(id).c_str(), 0);
  auto* monitor = new SimMonitor;  // never freed: its thread runs until the process ends
  monitor->start(sim, kDevices, kScale);
  text += "library:  " + simulator + ", " + std::to_string(kDevices) + " simulated devices\n\n";
  say(text);

  const std::string config_path = kvr_xr::configPath();
  std::string config_error;
  const kvr_xr::Config config = kvr_xr::loadConfig(config_path, application, &config_error);
  const std::string log_path = config.log ? kvr_xr::logPathFor(config_path) : "";
  const std::streamoff log_offset = log_path.empty() ? 0 : fileSize(log_path);

  kvr_xr_game::XrApp game(get_proc_addr);
  const bool created = game.create(application);
  const bool layer_loaded = kvr_xr_game::moduleLoaded("XrApiLayer_kestrabar");
  KestrabarStatus status{};
  const bool initialised = library.status(&status) && status.state != KESTRABAR_STATE_UNINITIALISED;
  text.clear();
  bool received = false;
  if (!created) {
    text += "The game could not start its session:\n" + game.transcript();
  } else if (initialised && !waitForGreetedDevices(library, *monitor)) {
    text += "The simulated devices were not linked in time.\n";
  } else {
    monitor->clear();
    const std::vector<int32_t> lists = listsOfDevices(library);
    const Pulse pulses[] = {{Hand::kRight, XR_MIN_HAPTIC_DURATION, 0.8f},
                            {Hand::kLeft, 300000000, 0.5f}};
    const char* const what[] = {"right hand: a short pulse, amplitude 0.8:  ",
                                "left hand:  a 300 ms pulse, amplitude 0.5: "};
    for (size_t p = 0; p < std::size(pulses); ++p) {
      text += std::string(what[p]) + "xrApplyHapticFeedback = " +
              resultText(game.pulse(pulses[p].hand, pulses[p].duration, pulses[p].amplitude)) +
              "\n";
    }
    // The layer sends its commands on threads of the library's: wait until
    // every device the settings send a pulse to has had its command and its
    // end, and every other device that got something has its end too (a
    // library the layer did not initialise sends nothing).
    const std::vector<bool> expected =
        devicesReachedBy(config.settings, pulses, std::size(pulses), lists);
    waitUntil(initialised ? 3 : 0, [&] {
      for (int id = 0; id < kDevices; ++id) {
        const std::vector<DeviceWrite> writes = commandsOf(*monitor, id);
        if (writes.empty() ? expected[id] : !isEnd(writes.back())) return false;
      }
      return true;
    });
    text += "\nWhat the simulated devices received:\n";
    for (int id = 0; id < kDevices; ++id) {
      const std::vector<DeviceWrite> writes = commandsOf(*monitor, id);
      received = received || !writes.empty();
      const std::string where =
          lists[id] == 0
              ? ""
              : std::string(" (") + kvr::kAssignable[kvr::assignableIndex(lists[id])].key + ")";
      text += "  " + simulatedName(id) + where + ": " + monitor->describe(writes) + "\n";
    }
  }
  game.destroy();
  if (!log_path.empty()) {
    text += "\nThe layer's log, " + log_path + ", this run:\n" + logSince(log_path, log_offset);
  } else {
    text += "\nThe layer's log is off (\"log\": false in " + config_path + ")\n";
  }
  text += std::string("\nThe OpenXR loader ") + (layer_loaded ? "loaded" : "did not load") +
          " the layer " + kvr_xr::kLayerName + ".\n";
  if (layer_loaded && !received) {
    text += "The layer sent the devices nothing: its log above says why.\n";
  } else if (!layer_loaded) {
    text += "kestrabar xr status says why (installed, switched off).\n";
  }
  say(text);
  return layer_loaded && received ? kExitOk : kExitFailure;
}

}  // namespace kestrabar

#else

namespace kestrabar {

int runXrTry(const std::string&) {
  complain(
      "kestrabar: xr try is in the Linux build with the OpenXR headers "
      "(scripts/install-deps.sh); on Windows, docs/openxr.md\n");
  return kExitFailure;
}

}  // namespace kestrabar

#endif
