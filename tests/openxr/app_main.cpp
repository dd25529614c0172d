// kvr_xr_app: the test application as a process. It plays one fixed game
// through the OpenXR loader (a session, pulses on each hand and both, a
// stop, a pulse after the session ended) and prints the result of every
// call, then whether the layer and a KestrabarVR library were loaded. Run
// with and without the layer, the printed calls must be the same.
//   kvr_xr_app [APPLICATION [MODE]]
//   MODE "misuse":  one pulse more, with a broken struct type, which a
//                   validation layer must report;
//   MODE "devices": two simulated devices (rifleButt and rifleBolt) on the
//                   library of KESTRABAR_XR_LIBRARY, linked before the
//                   pulses; afterwards every command they received is
//                   printed ("device 0: kick 204").
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KestrabarVR_Sim.h"
#include "xr_app.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

constexpr int kDevices = 2;

// The simulator's control exports, from the library the layer loads (the
// same module).
struct Simulator {
  decltype(&KestrabarSimSetTimeScale) setTimeScale = nullptr;
  decltype(&KestrabarSimAddDevice) addDevice = nullptr;
  decltype(&KestrabarSimWaitLinked) waitLinked = nullptr;
  decltype(&KestrabarSimTakeCommand) takeCommand = nullptr;

  bool open(const char* path) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    auto find = [module](const char* name) {
      return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
    };
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto find = [module](const char* name) {
      return module != nullptr ? dlsym(module, name) : nullptr;
    };
#endif
    setTimeScale = reinterpret_cast<decltype(setTimeScale)>(find("KestrabarSimSetTimeScale"));
    addDevice = reinterpret_cast<decltype(addDevice)>(find("KestrabarSimAddDevice"));
    waitLinked = reinterpret_cast<decltype(waitLinked)>(find("KestrabarSimWaitLinked"));
    takeCommand = reinterpret_cast<decltype(takeCommand)>(find("KestrabarSimTakeCommand"));
    return setTimeScale && addDevice && waitLinked && takeCommand;
  }

  // Each device linked, greeted and its greeting stopped.
  bool waitForDevices() const {
    for (int id = 0; id < kDevices; ++id) {
      if (waitLinked(id, 10000) != 0) return false;
      KestrabarSimCommand command{};
      do {
        if (takeCommand(id, &command, 5000) != 0) return false;
      } while (!(command.kind == KESTRABAR_SIM_RUMBLE && command.power == 0));
    }
    return true;
  }

  std::string received() const {
    std::string text;
    for (int id = 0; id < kDevices; ++id) {
      KestrabarSimCommand command{};
      while (takeCommand(id, &command, 300) == 0) {
        text += "device " + std::to_string(id) + ": " +
                (command.kind == KESTRABAR_SIM_KICK ? "kick " : "rumble ") +
                std::to_string(command.power) + "\n";
      }
    }
    return text;
  }
};

}  // namespace

int main(int argc, char** argv) {
  using kvr_xr_test::Hand;
  const std::string application = argc > 1 ? argv[1] : "kvr test app";
  const std::string mode = argc > 2 ? argv[2] : "";
  Simulator sim;
  if (mode == "devices") {
    const char* library = std::getenv("KESTRABAR_XR_LIBRARY");
    if (library == nullptr || !sim.open(library)) {
      std::printf("no simulator library\n");
      return 1;
    }
    sim.setTimeScale(5);
    sim.addDevice("KestrabarVR 0001", 0);
    sim.addDevice("KestrabarVR 0002", 0);
  }
  bool loaded_layer = false;
  bool loaded_library = false;
  std::string devices;
  {
    kvr_xr_test::XrApp app;
    if (app.create(application)) {
      if (mode == "devices" && !sim.waitForDevices()) std::printf("devices not linked\n");
      app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 0.8f);
      if (mode == "misuse") app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 0.8f, XR_TYPE_UNKNOWN);
      app.pulse(Hand::kLeft, 500000000, 0.5f);
      app.pulse(Hand::kLeft, XR_INFINITE_DURATION, 0.4f);
      app.stop(Hand::kLeft);
      app.pulse(Hand::kBoth, 20000000, 1.0f);
      app.endSession();
      app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 1.0f);
      if (mode == "devices") devices = sim.received();
    }
    loaded_layer = kvr_xr_test::moduleLoaded("XrApiLayer_kestrabar");
    loaded_library = kvr_xr_test::moduleLoaded("KestrabarVR_API_x64");
    app.destroy();
    std::fputs(app.transcript().c_str(), stdout);
  }
  std::fputs(devices.c_str(), stdout);
  std::printf("layer loaded: %d\nlibrary loaded: %d\n", loaded_layer ? 1 : 0,
              loaded_library ? 1 : 0);
  return 0;
}
