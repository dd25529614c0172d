// kick, rumble, shot and test: the haptic commands.
#include <cstdio>

#include "commands/commands.h"
#include "protocol/channel_model.h"
#include "protocol/protocol.h"

namespace kestrabar {

namespace {

std::vector<Device> devicesOn(const Snapshot& snap, int channel) {
  if (channel == kvr::kChannelGlobal) return snap.devices;
  std::vector<Device> out;
  auto addList = [&](int id) {
    for (const std::string& name : snap.lists[kvr::assignableIndex(id)]) {
      for (const Device& device : snap.devices) {
        if (device.name == name) out.push_back(device);
      }
    }
  };
  if (channel == kvr::kChannelRifle) {
    for (int32_t id : kvr::kRiflePair) addList(id);
  } else {
    addList(channel);
  }
  return out;
}

// False (with a message) when the command would reach nobody.
bool channelReachesDevice(Session& session, const char* command, int channel) {
  // One snapshot serves both tests below, so they judge the same moment.
  const Snapshot snap = session.snapshot();
  // Without a manager there are no assignments here to check, so the command is let through with a
  // notice instead of being refused.
  if (!snap.has_manager) {
    say("The companion application holds the devices: the command goes through it.\n");
    return true;
  }
  if (!devicesOn(snap, channel).empty()) return true;
  complain(std::string("kestrabar: ") + command + ": channel " + channelName(channel) +
           " has no device; see 'kestrabar status' or assign one with 'kestrabar add'\n");
  return false;
}

int channelOption(const Invocation& call) {
  return parseCommandChannel(call.value("--channel", "rifle"));
}

// Printed in full by the help of kick; rumble and shot refer to it with "as for kick", so a change
// here covers all three.
const char* const kChannelHelp =
    "  --channel  all, rifle (default: rifleBolt then rifleButt), rifleButt,\n"
    "             rifleBolt, pistol1, pistol2, other, vest, or an id 0 to 7\n";

// The steps keep a fixed order that runRumble and runShot share: refuse an unreachable channel,
// clear the monitor, send, report, wait. Clearing after the send could discard what this very
// command caused.
int runKick(Session& session, uint8_t power, int channel) {
  if (!channelReachesDevice(session, "kick", channel)) return kExitFailure;
  session.monitor().clear();
  session.api().KickChannel(power, channel);
  // The uint8_t is promoted to int by to_string, so a power of 204 is printed as "204" and not as
  // a character.
  say("KickChannel(" + std::to_string(power) + ", " + std::to_string(channel) + "): kick " +
      std::to_string(power) + " on " + describeChannel(channel) + "\n");
  // A kick has no duration to wait for, so only the fixed margin of afterCommand remains.
  afterCommand(session, 0);
  return kExitOk;
}

int runRumble(Session& session, uint8_t power, float seconds, int channel) {
  if (!channelReachesDevice(session, "rumble", channel)) return kExitFailure;
  session.monitor().clear();
  session.api().RumbleChannel(power, seconds, channel);
  char line[160];
  // Power 204 for 1 s on the rifle ends in "rumble 204 on rifle (rifleBolt, then rifleButt)", with
  // %g printing the seconds as 1. snprintf cuts a longer line to fit the buffer.
  std::snprintf(line, sizeof line, "RumbleChannel(%d, %g, %d): rumble %d on %s%s\n", power,
                static_cast<double>(seconds), channel, power, describeChannel(channel).c_str(),
                seconds > 0 ? "" : " with no end (a rumble of power 0 ends it)");
  say(line);
  // With 0 seconds the rumble has no end to wait for, so the tool leaves after the margin alone.
  afterCommand(session, seconds);
  return kExitOk;
}

int runShot(Session& session, uint8_t kick, uint8_t rumble, float seconds, int channel) {
  if (!channelReachesDevice(session, "shot", channel)) return kExitFailure;
  session.monitor().clear();
  session.api().ShotChannel(kick, rumble, seconds, channel);
  char line[160];
  std::snprintf(line, sizeof line, "ShotChannel(%d, %d, %g, %d): on %s\n", kick, rumble,
                static_cast<double>(seconds), channel, describeChannel(channel).c_str());
  say(line);
  // Without a rumble nothing lasts for the given seconds: a shot with RUMBLE 0 and SECONDS 5 waits
  // only the margin, not 5 s more.
  afterCommand(session, rumble != 0 ? seconds : 0);
  return kExitOk;
}

// The name serves to check the request and to word the report; the handle comes from
// GetFirstDevice, which takes no name. That is why firstDevice has to refuse every other device
// beforehand.
int runTest(Session& session, const std::string& wanted) {
  std::string name;
  if (!firstDevice(session, wanted, "test", &name)) return kExitFailure;
  KestrabarDevice device = session.api().GetFirstDevice();
  // This is a separate query after the snapshot firstDevice looked at, so its result needs its own
  // check.
  if (device == nullptr) {
    complain("kestrabar: test: the library returned no device\n");
    return kExitFailure;
  }
  session.monitor().clear();
  session.api().TestDevice(device);
  char what[48];
  std::snprintf(what, sizeof what, "rumble %d for %g s", kvr::protocol::kGreetingPower,
                static_cast<double>(kvr::protocol::kGreetingSeconds));
  say("TestDevice(" + name + "): " + what + "\n");
  // TestDevice is given no duration, so the wait uses the same protocol constant as the printed
  // text.
  afterCommand(session, kvr::protocol::kGreetingSeconds);
  return kExitOk;
}

}  // namespace

bool firstDevice(Session& session, const std::string& wanted, const char* command,
                 std::string* name) {
  const std::vector<Device> devices = session.snapshot().devices;
  if (devices.empty()) {
    complain(std::string("kestrabar: ") + command +
             ": the companion application holds the devices; this works over Bluetooth only\n");
    return false;
  }
  *name = wanted.empty() ? devices.front().name : resolveDeviceName(devices, wanted);
  if (*name == devices.front().name) return true;
  if (!isRegistered(devices, *name)) {
    complain(std::string("kestrabar: ") + command + ": " + notRegistered(devices, *name) + "\n");
  } else {
    complain(std::string("kestrabar: ") + command +
             ": the library hands out only its first device (GetFirstDevice), which is '" +
             devices.front().name + "', not '" + *name +
             "'; other devices are reached by channel, as in 'kestrabar rumble 204 1 --channel "
             "CHANNEL'\n");
  }
  return false;
}

// The two numbers after the help text are the least and the most positional arguments, and the
// flag beside an option tells whether it takes a value. The parser below indexes args without a
// test, so it relies on that minimum being enforced before it runs.
Command kickCommand() {
  return {
      "kick",
      "kick POWER [--channel NAME|ID]",
      "a kick (KickChannel)",
      std::string("Sends a kick of POWER (0 to 255), then a kick of power 0, to the channel.\n") +
          kChannelHelp,
      1,
      1,
      {{"--channel", true}},
      [](const Invocation& call) -> Runner {
        // The values are captured by copy because the Runner is called after this function has
        // returned, when call may be gone.
        const uint8_t power = parsePower(call.args[0]);
        const int channel = channelOption(call);
        return [=](Session& session) { return runKick(session, power, channel); };
      }};
}

Command rumbleCommand() {
  return {"rumble",
          "rumble POWER SECONDS [--channel NAME|ID]",
          "a rumble (RumbleChannel)",
          "Rumbles at POWER (0 to 255) for SECONDS (0 to 3600; 0 means no end, and\n"
          "power 0 ends a rumble). The tool stays until the rumble is over.\n"
          "  --channel  as for kick (default rifle)\n",
          2,
          2,
          {{"--channel", true}},
          [](const Invocation& call) -> Runner {
            const uint8_t power = parsePower(call.args[0]);
            const float seconds = parseSeconds(call.args[1]);
            const int channel = channelOption(call);
            return [=](Session& session) { return runRumble(session, power, seconds, channel); };
          }};
}

Command shotCommand() {
  return {"shot",
          "shot KICK RUMBLE SECONDS [--channel NAME|ID]",
          "a kick then a rumble (ShotChannel)",
          "A kick of power KICK (unless 0), then a rumble of power RUMBLE (unless 0)\n"
          "for SECONDS.\n"
          "  --channel  as for kick (default rifle)\n",
          3,
          3,
          {{"--channel", true}},
          [](const Invocation& call) -> Runner {
            // Two powers are parsed here, so each is given its own label, KICK or RUMBLE.
            const uint8_t kick = parsePower(call.args[0], "KICK");
            const uint8_t rumble = parsePower(call.args[1], "RUMBLE");
            const float seconds = parseSeconds(call.args[2]);
            const int channel = channelOption(call);
            return
                [=](Session& session) { return runShot(session, kick, rumble, seconds, channel); };
          }};
}

Command testCommand() {
  return {"test",
          "test [DEVICE]",
          "a test rumble on one device (TestDevice)",
          "Rumbles DEVICE at 204 for 1 s. DEVICE is a name (\"KestrabarVR 0001\") or its\n"
          "number (0001); the library hands out only its first device (GetFirstDevice),\n"
          "so DEVICE must be that one (the default).\n",
          0,
          1,
          {},
          [](const Invocation& call) -> Runner {
            // An empty string stands for "no device given", and firstDevice then takes the first
            // one.
            const std::string wanted = call.args.empty() ? std::string() : call.args[0];
            return [wanted](Session& session) { return runTest(session, wanted); };
          }};
}

}  // namespace kestrabar
