// Discovery on the simulated radio: how long one pass over many devices
// takes (real time: the simulated radio answers at once, so this is the
// library's own cost of walking, registering, logging and connecting), and
// how long the library takes to link them all after initialisation.
//
//   build/default/bench/lifecycle_bench [devices] > /dev/null
// The figures go to standard error; the library's log to standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "peers/bluetooth_manager_peer.h"
#include "platform/clock.h"
#include "session/session.h"

using namespace kvr;
using Clock = std::chrono::steady_clock;

namespace {

bool allLinked(BluetoothManager* m, size_t count) {
  const auto all = m->registry().snapshot(kChannelGlobal);
  if (all.size() != count) return false;
  for (kvr::KestrabarVRDevice* d : all) {
    if (!d->linked()) return false;
  }
  return true;
}

double ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::atoi(argv[1]) : 64;
  if (devices < 1 || devices > 1000) {
    std::fprintf(stderr, "devices: 1 to 1000\n");
    return 2;
  }
  constexpr double kScale = 50;
  KestrabarSimSetTimeScale(kScale);
  KestrabarSimSetPipeName("KestrabarVR_Bench");
  for (int i = 0; i < devices; ++i) {
    KestrabarSimAddDevice(("KestrabarVR " + std::to_string(1000 + i)).c_str(), 0);
  }

  const int64_t start_ns = platform::clockNowNs();
  InitRifle();
  BluetoothManager* m = session::manager();
  while (!allLinked(m, static_cast<size_t>(devices))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double linked_s = static_cast<double>(platform::clockNowNs() - start_ns) / 1e9;

  // Passes over devices that are all linked already, run from here with the
  // manager's own passes paused.
  SetActive(false);
  platform::sleepMs(2500);  // past the quiet time after the greetings and their stops
  constexpr int kPasses = 20;
  Clock::duration total{};
  for (int i = 0; i < kPasses; ++i) {
    const auto begin = Clock::now();
    if (!kvr::test::BluetoothManagerPeer::searchPass(*m, 1)) {
      std::fprintf(stderr, "a pass did not run\n");
      return 1;
    }
    total += Clock::now() - begin;
  }
  std::fprintf(stderr, "devices: %d\n", devices);
  std::fprintf(stderr, "all linked after: %.2f simulated s\n", linked_s);
  std::fprintf(stderr, "one pass over linked devices: %.3f ms real (mean of %d)\n",
               ms(total) / kPasses, kPasses);
  std::fflush(stderr);
  std::_Exit(0);  // detached workers keep running; nothing to tear down
}
