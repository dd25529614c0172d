// kestrabar: a command-line host for the KestrabarVR library. It loads a
// library build at run time, as a game does, and drives it: devices and
// channels, kicks, rumbles, shots, firmware, and a demo on the simulator.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "interrupt.h"
#include "protocol/protocol.h"
#include "session.h"

namespace kestrabar {
namespace {

int usageFailure(const CommandLine& line, const UsageError& error) {
  const Command* command = line.command;
  complain("kestrabar: " + error.text() + "\n" +
           (command != nullptr ? std::string("Usage: kestrabar ") + command->usage + "\n" +
                                     "Try 'kestrabar " + command->name + " --help'.\n"
                               : std::string("Try 'kestrabar --help'.\n")));
  return kExitUsage;
}

// A device may still rumble when the tool is interrupted: a rumble of its
// command, or the greeting of a device just linked. The library's stop
// timers die with the process, so the stop goes out now, and once more
// after the longest greeting, for a device that was being linked meanwhile
// (discovery is paused first, so no further link starts).
void stopEveryDevice(Session& session) {
  releaseInterrupts();
  complain("kestrabar: interrupted; stopping every device (RumbleChannel(0, 0, 0))\n");
  const Exports& api = session.api();
  api.SetActive(false);
  api.RumbleChannel(0, 0.0f, kvr::kChannelGlobal);
  std::this_thread::sleep_for(
      std::chrono::duration<double>(kvr::protocol::kGreetingSeconds * 1.2 / session.scale()));
  api.RumbleChannel(0, 0.0f, kvr::kChannelGlobal);
  if (session.simulating() && !session.companionHolds()) {
    // Let the monitor take the stop off the devices.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<Device> devices(static_cast<size_t>(session.simulatedCount()));
    for (size_t i = 0; i < devices.size(); ++i)
      devices[i].name = simulatedName(static_cast<int>(i));
    say("Received by the simulated devices:\n");
    session.showReceived(devices, false);
  }
}

int run(int argc, char** argv) {
  CommandLine line;
  try {
    parseCommandLine(argc, argv, line);
  } catch (const UsageError& error) {
    return usageFailure(line, error);
  }
  if (line.help) {
    say(line.command != nullptr ? commandHelp(*line.command) : toolHelp());
    return kExitOk;
  }

  // From here on Ctrl-C and SIGTERM end the command through the stop below.
  catchInterrupts();
  if (line.command->serves_pipe && line.global.pipe.empty()) {
    line.global.pipe = "KestrabarVR_SoftwarePipe";
  }
  Session session(line.global);
  if (!line.command->uses_library) return line.runner(session);
  if (!session.start()) return kExitFailure;
  int code = kExitOk;
  if (line.command->needs_devices && session.waitForDevices(true).empty() &&
      !session.companionHolds() && !interrupted()) {
    complain("kestrabar: " + session.explainNoDevice() + "\n");
    code = kExitFailure;
  }
  if (code == kExitOk && !interrupted()) code = line.runner(session);
  if (interrupted()) {
    if (!line.command->stops_devices_itself) stopEveryDevice(session);
    code = kExitInterrupted + interruptSignal();
  }
  session.log().finish();
  return code;
}

}  // namespace
}  // namespace kestrabar

int main(int argc, char** argv) {
  const int code = kestrabar::run(argc, argv);
  kestrabar::flushOutput();
  // The library's worker threads are detached and never stop; leave without
  // running static destructors under their feet.
  std::_Exit(code);
}
