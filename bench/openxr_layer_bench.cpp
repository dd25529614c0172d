// The cost of xrApplyHapticFeedback through the OpenXR layer, against the
// same call without the layer, in one run: Debian's OpenXR loader, the
// headless test runtime, the simulator library at time scale 20.
//   without      DISABLE_XR_APILAYER_KESTRABAR_HAPTICS set: loader -> runtime
//   layer only   the layer in between, both hands mapped to "none"
//   layer+kick   the layer in between, the right hand's pulse a kick on the
//                rifle pair of two linked simulated devices
//   KickChannel  the same kick called on the library directly, no OpenXR:
//                what the library itself costs of "layer+kick"
// Each figure is the median of 100 batches of 1000 pulses on the right hand
// (the kicks: the median of 10 such medians, taken in turn with the direct
// calls), in nanoseconds per call; the ratios are against "without".
// Run: build/default/bench/openxr_layer_bench
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "KestrabarVR_Sim.h"
#include "xr_app.h"

namespace {

using Clock = std::chrono::steady_clock;
using kvr_xr_test::Hand;
using kvr_xr_test::XrApp;

constexpr int kBatches = 100;
constexpr int kPerBatch = 1000;

struct Simulator {
  decltype(&KestrabarSimSetTimeScale) setTimeScale = nullptr;
  decltype(&KestrabarSimAddDevice) addDevice = nullptr;
  decltype(&KestrabarSimWaitLinked) waitLinked = nullptr;
  decltype(&KestrabarSimTakeWrite) takeWrite = nullptr;
  decltype(&KickChannel) kick = nullptr;
};

// Takes every write the devices received, so the simulator's queues stay short.
void drain(const Simulator& sim, int devices) {
  unsigned char buffer[64];
  for (int id = 0; id < devices; ++id) {
    while (sim.takeWrite(id, buffer, sizeof buffer, 0) >= 0) {
    }
  }
}

// Median nanoseconds per call of `call`.
template <typename Call>
double measure(Call call, const Simulator* sim, int devices) {
  std::vector<double> batches;
  for (int batch = 0; batch < kBatches; ++batch) {
    const auto start = Clock::now();
    for (int i = 0; i < kPerBatch; ++i) call();
    batches.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                      kPerBatch);
    if (sim != nullptr) drain(*sim, devices);
  }
  std::sort(batches.begin(), batches.end());
  return batches[batches.size() / 2];
}

double measurePulses(XrApp& app, const Simulator* sim, int devices) {
  return measure(
      [&app] {
        if (app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 0.8f) != XR_SUCCESS) {
          std::fprintf(stderr, "openxr_layer_bench: a pulse failed\n");
          std::exit(1);
        }
      },
      sim, devices);
}

bool start(XrApp& app) {
  if (!app.create("openxr_layer_bench")) {
    std::fprintf(stderr, "openxr_layer_bench: no session:\n%s", app.transcript().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  kvr_xr_test::useTestEnvironment();
  setenv("KESTRABAR_LOG", "off", 1);
  char folder[] = "/tmp/kvr-openxr-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string config = std::string(folder) + "/openxr.json";
  setenv("KESTRABAR_XR_CONFIG", config.c_str(), 1);

  void* library = dlopen(KVR_XR_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  Simulator sim;
  if (library != nullptr) {
    sim.setTimeScale =
        reinterpret_cast<decltype(sim.setTimeScale)>(dlsym(library, "KestrabarSimSetTimeScale"));
    sim.addDevice =
        reinterpret_cast<decltype(sim.addDevice)>(dlsym(library, "KestrabarSimAddDevice"));
    sim.waitLinked =
        reinterpret_cast<decltype(sim.waitLinked)>(dlsym(library, "KestrabarSimWaitLinked"));
    sim.takeWrite =
        reinterpret_cast<decltype(sim.takeWrite)>(dlsym(library, "KestrabarSimTakeWrite"));
    sim.kick = reinterpret_cast<decltype(sim.kick)>(dlsym(library, "KickChannel"));
  }
  if (!sim.setTimeScale || !sim.addDevice || !sim.waitLinked || !sim.takeWrite || !sim.kick) {
    std::fprintf(stderr, "openxr_layer_bench: no simulator library at %s\n", KVR_XR_SIM_LIBRARY);
    return 1;
  }
  sim.setTimeScale(20);
  constexpr int kDevices = 2;  // rifleButt and rifleBolt by the rifle order
  for (int id = 0; id < kDevices; ++id) {
    const std::string name = "KestrabarVR 000" + std::to_string(id + 1);
    sim.addDevice(name.c_str(), 0);
  }

  double without, layer_only, layer_kick, direct_kick;
  {
    setenv("DISABLE_XR_APILAYER_KESTRABAR_HAPTICS", "1", 1);
    XrApp app;
    if (!start(app)) return 1;
    without = measurePulses(app, nullptr, 0);
  }
  unsetenv("DISABLE_XR_APILAYER_KESTRABAR_HAPTICS");
  {
    std::ofstream(config) << R"({"channels": {"left": "none", "right": "none"}, "log": false})";
    XrApp app;
    if (!start(app)) return 1;
    layer_only = measurePulses(app, nullptr, 0);
  }
  {
    std::ofstream(config) << R"({"log": false})";
    XrApp app;
    if (!start(app)) return 1;
    for (int id = 0; id < kDevices; ++id) {
      if (sim.waitLinked(id, 10000) != 0) {
        std::fprintf(stderr, "openxr_layer_bench: device %d not linked\n", id);
        return 1;
      }
    }
    drain(sim, kDevices);
    // In alternate batches, so both see the same machine.
    std::vector<double> through, direct;
    for (int round = 0; round < 10; ++round) {
      through.push_back(measurePulses(app, &sim, kDevices));
      direct.push_back(measure([&sim] { sim.kick(204, 1); }, &sim, kDevices));
    }
    std::sort(through.begin(), through.end());
    std::sort(direct.begin(), direct.end());
    layer_kick = through[through.size() / 2];
    direct_kick = direct[direct.size() / 2];
  }
  std::remove(config.c_str());
  rmdir(folder);

  std::printf("xrApplyHapticFeedback, median of %d batches of %d pulses (ns per call)\n", kBatches,
              kPerBatch);
  std::printf("  without the layer (floor)      %8.0f ns\n", without);
  std::printf("  layer, hands mapped to none    %8.0f ns  %5.2fx  (+%.0f ns)\n", layer_only,
              layer_only / without, layer_only - without);
  std::printf("  layer, kick on 2 devices       %8.0f ns  %5.2fx  (+%.0f ns)\n", layer_kick,
              layer_kick / without, layer_kick - without);
  std::printf("  KickChannel(204, 1) directly   %8.0f ns\n", direct_kick);
  std::printf("  layer's own share of the kick  %8.0f ns  (layer+kick - without - KickChannel)\n",
              layer_kick - without - direct_kick);
  return 0;
}
