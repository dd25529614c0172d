// demo: a tour of the library, on the simulator by default.
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands/commands.h"
#include "interrupt.h"

#ifndef KESTRABAR_BUILT_COMPANION
// A build can define this as the path of a companion to try when none lies beside the tool.
#define KESTRABAR_BUILT_COMPANION ""
#endif

namespace kestrabar {

namespace {

using Clock = std::chrono::steady_clock;

// The pattern must hold exactly one conversion, for a double. Text beyond 159 characters is cut
// off.
std::string format(const char* pattern, double value) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Waits up to `limit_s` real seconds for `condition`.
template <typename Condition>
bool waitUntil(Condition condition, double limit_s) {
  // The limit is in real time, so callers that wait for the library must convert from its scaled
  // time themselves.
  const auto deadline = Clock::now() + std::chrono::duration<double>(limit_s);
  while (Clock::now() < deadline && !interrupted()) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look catches a condition that came true during the final sleep. False can also mean
  // an interruption, so callers test interrupted() before they report a failure.
  return condition();
}

std::string companionPath() {
  const std::string beside = executableFolder() + companionExecutableName();
  if (fileExists(beside)) return beside;
  const std::string built = KESTRABAR_BUILT_COMPANION;
  if (!built.empty() && fileExists(built)) return built;
  // Neither file exists here; the path beside the tool is returned anyway, so that the caller's
  // message names the place where it was expected.
  return beside;
}

// Starts the companion, waits until the library has let go of the devices, sends two commands
// through the pipe, then stops the companion and waits for the library to take the devices back.
// An interruption ends the tour with kExitOk, a wait that runs out with kExitFailure.
int handOver(Session& session, const std::vector<Device>& devices) {
  const Exports& api = session.api();
  say("\n7. Hand-over to the companion application\n");
  if (!session.simulating()) {
    say("   (skipped: the hand-over is shown on the simulator, whose pipe name the tool sets)\n");
    return kExitOk;
  }
  const std::string program = companionPath();
  if (!fileExists(program)) {
    complain("kestrabar: demo: " + program + " not found; build the tools first\n");
    return kExitFailure;
  }
  const std::string name = session.pipeName();
  // The same arguments are given twice, as this null-terminated array and as one string in the
  // call to start; a change to one must be made in the other. The array only points into program
  // and name, so both must outlive it.
  const char* const arguments[] = {program.c_str(), "--name", name.c_str(),
                                   "--battery",     "93",     nullptr};
  ChildProcess companion;
  std::string error;
  say("   Starting kestrabar-companion --name " + name + " --battery 93\n");
  const auto start = Clock::now();
  if (!companion.start(program, "--name " + name + " --battery 93", arguments, &error)) {
    complain("kestrabar: demo: " + error + "\n");
    return kExitFailure;
  }
  // The library retries the pipe every 5 s; the takeover shows as a missing
  // manager (no channel document) and the companion's battery level.
  const double limit = 20.0 / session.scale() + 10.0;
  const bool taken = waitUntil([&] { return !session.snapshot().has_manager; }, limit);
  // Tested before taken, because an interrupted wait also returns false and is not a failed
  // hand-over.
  if (interrupted()) return kExitOk;
  if (!taken) {
    companion.stop();
    complain("kestrabar: demo: the library did not hand the devices to the companion\n");
    return kExitFailure;
  }
  // 93 is the level passed to the companion above, so reading it shows that the answer came
  // through the pipe. The result is not tested: after a timeout the tour goes on and prints the
  // level it reads.
  waitUntil([&] { return api.GetBatteryLevel() == 93; }, limit);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  say(format("   The library handed the devices over after %.1f s: it closed its own links.\n",
             took));
  say("   GetBatteryLevel() = " + std::to_string(api.GetBatteryLevel()) +
      " (from the companion's answer)\n");
  if (!session.sleepLibrary(0.5)) return kExitOk;  // interrupted
  say("   What the devices received at the hand-over:\n");
  session.showReceived(devices, false, "     ");

  say("   Kick(180), then RumbleChannel(120, 0.5, vest): they go through the pipe\n");
  api.Kick(180);
  api.RumbleChannel(120, 0.5f, kvr::kChannelVest);
  if (!session.sleepLibrary(1.0)) return kExitOk;  // interrupted
  say("   What the devices received meanwhile:\n");
  session.showReceived(devices, false, "     ");

  say("   Stopping kestrabar-companion: the pipe breaks, the library goes back to Bluetooth\n");
  companion.stop();
  const int count = session.simulatedCount();
  // Being back takes several steps, and all must hold in one look: the manager exists, every
  // simulated device is listed, each has at least two links, and the levels have been read. With 3
  // devices, a snapshot that lists 2 is not enough.
  const bool back = waitUntil(
      [&] {
        const Snapshot snap = session.snapshot();
        if (!snap.has_manager || static_cast<int>(snap.devices.size()) < count) return false;
        for (int id = 0; id < count; ++id) {
          if (session.sim().LinkCount(id) < 2) return false;
        }
        return snap.levelsRead();
      },
      limit);
  if (interrupted()) return kExitOk;
  if (!back) {
    complain("kestrabar: demo: the library did not take the devices back\n");
    return kExitFailure;
  }
  // The greeting is a rumble of 1 s, so 1.5 s lets it end before the table and the writes are
  // shown.
  if (!session.sleepLibrary(1.5)) return kExitOk;  // interrupted
  say("   Back on Bluetooth: the devices were found again and greeted\n");
  say(session.table(session.snapshot(), "     "));
  say("   What the devices received since the companion stopped:\n");
  session.showReceived(devices, false, "     ");
  return kExitOk;
}

// Runs the numbered steps in order on one session. The device list from step 1 is used for every
// later report, and each command is followed by a wait in library time so that its writes have
// arrived before they are shown.
int runDemo(Session& session, bool companion) {
  const Exports& api = session.api();
  const auto start = Clock::now();
  if (session.simulating()) {
    say("KestrabarVR demo on the simulator build, " + std::to_string(session.simulatedCount()) +
        " simulated devices, library time x" + format("%g", session.scale()) + "\n");
  } else {
    say("KestrabarVR demo on " + session.library().path() + "\n");
  }
  say("Library: " + session.library().path() + "\n");

  const bool pistol = session.options().pistol;
  say(std::string("\n1. ") + (pistol ? "InitPistol()" : "InitRifle()") + ", then discovery\n");
  const std::vector<Device> devices = session.waitForDevices();
  // Must come before the test for an empty list, or an interrupted search would be reported as no
  // device found.
  if (interrupted()) return kExitOk;
  if (devices.empty()) {
    complain("kestrabar: " + session.explainNoDevice() + "\n");
    return kExitFailure;
  }
  say("   " + std::to_string(devices.size()) + " devices found, connected and greeted\n");

  say(pistol ? "\n2. The channels, auto-filled in the pistol order (pistol1, pistol2, rifleButt, "
               "...)\n"
             : "\n2. The channels, auto-filled in the rifle order (rifleButt, rifleBolt, pistol1, "
               "...)\n");
  const Snapshot snap = session.snapshot();
  say(session.table(snap, "   "));

  say("\n3. Kick(200): a kick on the rifle pair, rifleBolt then rifleButt\n");
  // Drops what the devices received during discovery, so that the report below starts with the
  // kick.
  session.monitor().clear();
  api.Kick(200);
  if (!session.sleepLibrary(0.5)) return kExitOk;  // interrupted
  session.showReceived(devices, false, "   ");

  // The first channel after the rifle pair that has a device.
  int rumble_channel = kvr::kChannelPistol1;
  // In rifle order, three devices fill rifleButt, rifleBolt and pistol1, so pistol1 is chosen; if
  // only vest had a device after the rifle pair, it would be vest. When no later channel has one,
  // pistol1 stays as the default.
  for (size_t k = kvr::assignableIndex(kvr::kChannelPistol1); k < kvr::kAssignableChannels; ++k) {
    if (!snap.lists[k].empty()) {
      rumble_channel = kvr::kAssignable[k].id;
      break;
    }
  }
  say("\n4. RumbleChannel(150, 1.0, " + channelName(rumble_channel) +
      "): a timed rumble on one channel\n");
  api.RumbleChannel(150, 1.0f, rumble_channel);
  // Longer than the 1.0 s rumble, so that its end is in the report as well.
  if (!session.sleepLibrary(1.5)) return kExitOk;  // interrupted
  session.showReceived(devices, false, "   ");

  say("\n5. TempoToKickPower: the kick power for a firing tempo\n");
  say("   seconds between shots   kick power\n");
  // The steps are uneven on purpose of display only: each value is passed to the library as it
  // stands, and 0.02 is printed as 0.020.
  for (float seconds : {0.02f, 0.03f, 0.05f, 0.08f, 0.1f, 0.12f, 0.13f, 0.5f}) {
    char line[80];
    std::snprintf(line, sizeof line, "   %22.3f   %10d\n", static_cast<double>(seconds),
                  api.TempoToKickPower(seconds));
    say(line);
  }

  if (session.simulating()) {
    say("\n6. What each simulated device received, decoded (the greeting on connection is\n"
        "   rumble 204 for 1 s; the keep-alive byte comes every second)\n");
    session.showReceived(devices, true, "   ", true);
  }

  int code = kExitOk;
  // The result is kept instead of returned at once, so the closing line with the time is printed
  // after a failed hand-over too.
  if (companion) code = handOver(session, devices);
  say(format("\nDemo finished in %.1f s.\n",
             std::chrono::duration<double>(Clock::now() - start).count()));
  return code;
}

}  // namespace

Command demoCommand() {
  // The last value, false, switches off needs_devices: the tour does its own waiting in step 1 and
  // reports there when nothing is found.
  Command command{"demo",
                  "demo [--companion]",
                  "the tour, on the simulator by default",
                  "On 3 simulated devices (unless --simulate or --library says otherwise): the\n"
                  "devices found and auto-filled, the channel table, a kick on the rifle pair, a\n"
                  "timed rumble on one channel, TempoToKickPower, and what each device received.\n"
                  "  --companion  then hand the devices to a kestrabar-companion child process\n"
                  "               and take them back\n",
                  0,
                  0,
                  {{"--companion", false}},
                  [](const Invocation& call) -> Runner {
                    const bool companion = call.has("--companion");
                    return [companion](Session& session) { return runDemo(session, companion); };
                  },
                  false};
  // Applies only when neither --simulate nor --library is given; parseCommandLine then copies it
  // into the global options.
  command.default_simulate = 3;
  return command;
}

}  // namespace kestrabar
