// kestrabar: a command-line host for the KestrabarVR library. It loads a
// library build at run time, as a game does, and drives it: devices and
// channels, kicks, rumbles, shots, firmware, and a demo on the simulator.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo.h"
#include "platform/text.h"
#include "session.h"

namespace kestrabar {
namespace {

struct Invocation {
  std::vector<std::string> args;                             // positional arguments
  std::vector<std::pair<std::string, std::string>> options;  // --name value
  bool has(const std::string& name) const {
    for (const auto& option : options) {
      if (option.first == name) return true;
    }
    return false;
  }
  std::string value(const std::string& name, const std::string& fallback = "") const {
    for (const auto& option : options) {
      if (option.first == name) return option.second;
    }
    return fallback;
  }
};

struct OptionSpec {
  const char* name;
  bool takes_value;
};

struct Command {
  const char* name;
  const char* usage;
  const char* summary;
  const char* details;
  size_t min_args;
  size_t max_args;
  std::vector<OptionSpec> options;
  std::function<int(Session&, const Invocation&)> run;
  bool needs_devices;
};

class UsageError {
 public:
  explicit UsageError(std::string text) : m_text(std::move(text)) {}
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

const char* kGlobalHelp =
    "Global options (before or after the subcommand):\n"
    "  --library PATH     the library build to load (default: the product library\n"
    "                     next to the tool, or the simulator build with --simulate)\n"
    "  --simulate N       load the simulator build and add N simulated devices,\n"
    "                     \"KestrabarVR 0001\" ..., with battery levels and firmware 1.4.2\n"
    "  --time-scale X     simulator only: library time runs X times faster (default 20)\n"
    "  --pipe NAME        simulator only: the companion pipe to look for (default: one\n"
    "                     of this run's own)\n"
    "  --wait SECONDS     how long to wait for discovery, in library time (default 15)\n"
    "  --pistol           initialise with InitPistol (default InitRifle)\n"
    "  --log FILE         write the library's log to FILE (default: hidden)\n"
    "  --verbose          show the library's log on standard error\n"
    "  --help             help for the tool or for a subcommand\n";

const std::vector<OptionSpec> kGlobalOptions = {
    {"--library", true}, {"--simulate", true}, {"--time-scale", true}, {"--pipe", true},
    {"--wait", true},    {"--pistol", false},  {"--log", true},        {"--verbose", false}};

// ---------------------------------------------------------------- arguments

long parseInteger(const std::string& text, long low, long high, const std::string& what) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw UsageError(what + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

double parseNumber(const std::string& text, double low, double high, const std::string& what) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low ||
      value > high) {
    char range[96];
    std::snprintf(range, sizeof range, " must be a number from %g to %g, not '", low, high);
    throw UsageError(what + range + text + "'");
  }
  return value;
}

uint8_t parsePower(const std::string& text, const std::string& what = "POWER") {
  return static_cast<uint8_t>(parseInteger(text, 0, 255, what));
}

float parseSeconds(const std::string& text) {
  return static_cast<float>(parseNumber(text, 0, 3600, "SECONDS"));
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

const char* kChannelWords =
    "all, rifle, rifleButt, rifleBolt, pistol1, pistol2, other, vest, or an id 0 to 7";

// A channel of the command exports: all (0), rifle (1), or one of the six.
int parseCommandChannel(const std::string& text) {
  if (equalsIgnoringCase(text, "all")) return 0;
  if (equalsIgnoringCase(text, "rifle")) return 1;
  for (const ChannelInfo& channel : kChannels) {
    if (equalsIgnoringCase(text, channel.key)) return channel.id;
  }
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') return text[0] - '0';
  throw UsageError("unknown channel '" + text + "': use " + kChannelWords);
}

// A channel that holds a list of its own: one of the six.
int parseListChannel(const std::string& text) {
  for (const ChannelInfo& channel : kChannels) {
    if (equalsIgnoringCase(text, channel.key)) return channel.id;
  }
  if (text.size() == 1 && text[0] >= '2' && text[0] <= '7') return text[0] - '0';
  throw UsageError("unknown channel '" + text +
                   "': use rifleButt, rifleBolt, pistol1, pistol2, other, vest, or an id 2 to 7");
}

// A pipe name goes onto the companion's command line: plain characters only.
std::string parsePipeName(const std::string& text) {
  bool plain = !text.empty() && text.size() <= 100;
  for (char c : text) {
    plain =
        plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
  }
  if (!plain) {
    throw UsageError("--pipe takes 1 to 100 letters, digits, '_', '-' or '.', not '" + text + "'");
  }
  return text;
}

// ---------------------------------------------------------------- helpers

// The full device name for a name or its number ("0001").
std::string resolveDeviceName(const std::vector<Device>& devices, const std::string& text) {
  for (const Device& device : devices) {
    if (device.name == text) return device.name;
  }
  for (const Device& device : devices) {
    if (device.name == "KestrabarVR " + text) return device.name;
  }
  return text;
}

std::vector<Device> devicesOn(const Snapshot& snap, int channel) {
  if (channel == 0) return snap.devices;
  std::vector<Device> out;
  auto addList = [&](int id) {
    for (const std::string& name : snap.lists[id - 2]) {
      for (const Device& device : snap.devices) {
        if (device.name == name) out.push_back(device);
      }
    }
  };
  if (channel == 1) {
    addList(3);
    addList(2);
  } else {
    addList(channel);
  }
  return out;
}

std::string describeChannel(int channel) {
  if (channel == 1) return "rifle (rifleBolt, then rifleButt)";
  if (channel == 0) return "all (every device)";
  return channelName(channel);
}

// Checks that the channel reaches a device; false (with a message) when
// the command would reach nobody.
bool channelReachesDevice(Session& session, const char* command, int channel) {
  const Snapshot snap = session.snapshot();
  if (!snap.has_manager) {
    say("The companion application holds the devices: the command goes through it.\n");
    return true;
  }
  if (!devicesOn(snap, channel).empty()) return true;
  complain(std::string("kestrabar: ") + command + ": channel " + channelName(channel) +
           " has no device; see 'kestrabar status' or assign one with 'kestrabar add'\n");
  return false;
}

// After a command: on the simulator, what each device received; on real
// devices nothing to show.
void afterCommand(Session& session, double settle_library_s) {
  if (!session.simulating()) {
    // Keep the process (and the stop timers) alive until the command is done.
    session.sleepLibrary(settle_library_s + 0.2);
    return;
  }
  session.sleepLibrary(settle_library_s + 0.5);
  if (session.companionHolds()) return;
  say("Received by the simulated devices:\n");
  session.showReceived(session.snapshot().devices, false);
}

// ---------------------------------------------------------------- commands

int runStatus(Session& session, const Invocation& call) {
  const std::vector<Device> devices = session.waitForDevices();
  if (call.has("--json")) {
    say(session.library().listConnected() + "\n");
    say(session.library().listChannels() + "\n");
  } else if (!devices.empty() || session.companionHolds()) {
    say(session.table(session.snapshot()));
  }
  if (devices.empty() && !session.companionHolds()) {
    complain("kestrabar: " + session.explainNoDevice() + "\n");
    return kExitFailure;
  }
  return kExitOk;
}

int channelOption(const Invocation& call) {
  return parseCommandChannel(call.value("--channel", "rifle"));
}

int runKick(Session& session, const Invocation& call) {
  const uint8_t power = parsePower(call.args[0]);
  const int channel = channelOption(call);
  if (!channelReachesDevice(session, "kick", channel)) return kExitFailure;
  session.monitor().clear();
  session.api().KickChannel(power, channel);
  say("KickChannel(" + std::to_string(power) + ", " + std::to_string(channel) + "): kick " +
      std::to_string(power) + " on " + describeChannel(channel) + "\n");
  afterCommand(session, 0);
  return kExitOk;
}

int runRumble(Session& session, const Invocation& call) {
  const uint8_t power = parsePower(call.args[0]);
  const float seconds = parseSeconds(call.args[1]);
  const int channel = channelOption(call);
  if (!channelReachesDevice(session, "rumble", channel)) return kExitFailure;
  session.monitor().clear();
  session.api().RumbleChannel(power, seconds, channel);
  char line[160];
  std::snprintf(line, sizeof line, "RumbleChannel(%d, %g, %d): rumble %d on %s%s\n", power,
                static_cast<double>(seconds), channel, power, describeChannel(channel).c_str(),
                seconds > 0 ? "" : " with no end (a rumble of power 0 ends it)");
  say(line);
  afterCommand(session, seconds);
  return kExitOk;
}

int runShot(Session& session, const Invocation& call) {
  const uint8_t kick = parsePower(call.args[0], "KICK");
  const uint8_t rumble = parsePower(call.args[1], "RUMBLE");
  const float seconds = parseSeconds(call.args[2]);
  const int channel = channelOption(call);
  if (!channelReachesDevice(session, "shot", channel)) return kExitFailure;
  session.monitor().clear();
  session.api().ShotChannel(kick, rumble, seconds, channel);
  char line[160];
  std::snprintf(line, sizeof line, "ShotChannel(%d, %d, %g, %d): on %s\n", kick, rumble,
                static_cast<double>(seconds), channel, describeChannel(channel).c_str());
  say(line);
  afterCommand(session, rumble != 0 ? seconds : 0);
  return kExitOk;
}

// The library hands out one device record, the first of the global
// channel (GetFirstDevice); the commands for one device can only reach it.
bool firstDevice(Session& session, const Invocation& call, const char* command, std::string* name) {
  const std::vector<Device> devices = session.snapshot().devices;
  if (devices.empty()) {
    complain(std::string("kestrabar: ") + command +
             ": the companion application holds the devices; this works over Bluetooth only\n");
    return false;
  }
  *name = call.args.empty() ? devices.front().name : resolveDeviceName(devices, call.args[0]);
  if (*name == devices.front().name) return true;
  bool known = false;
  for (const Device& device : devices) known = known || device.name == *name;
  if (!known) {
    complain(std::string("kestrabar: ") + command + ": no registered device is named '" + *name +
             "'; see 'kestrabar status'\n");
  } else {
    complain(std::string("kestrabar: ") + command +
             ": the library hands out only its first device (GetFirstDevice), which is '" +
             devices.front().name + "', not '" + *name + "'\n");
  }
  return false;
}

int runTest(Session& session, const Invocation& call) {
  std::string name;
  if (!firstDevice(session, call, "test", &name)) return kExitFailure;
  KestrabarDevice device = session.api().GetFirstDevice();
  if (device == nullptr) {
    complain("kestrabar: test: the library returned no device\n");
    return kExitFailure;
  }
  session.monitor().clear();
  session.api().TestDevice(device);
  say("TestDevice(" + name + "): rumble 204 for 1 s\n");
  afterCommand(session, 1.0);
  return kExitOk;
}

int runAssign(Session& session, const Invocation& call) {
  std::ifstream in(call.args[0], std::ios::binary);
  if (!in) {
    complain("kestrabar: assign: cannot read " + call.args[0] + ": " + std::strerror(errno) + "\n");
    return kExitFailure;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (!session.api().InitChannels(text.str().c_str())) {
    complain("kestrabar: assign: " + call.args[0] +
             " is not a JSON document; the channels are unchanged\n");
    return kExitFailure;
  }
  // Names in the document that no registered device bears stay as forced
  // entries: the device is placed when it turns up.
  const Snapshot snap = session.snapshot();
  std::vector<std::string> placed[6];
  parseChannels(text.str(), placed);
  for (int k = 0; k < 6; ++k) {
    for (const std::string& name : placed[k]) {
      bool registered = false;
      for (const Device& device : snap.devices) registered = registered || device.name == name;
      if (!registered) {
        say("Note: " + name + " is not registered; it goes into " + kChannels[k].key +
            " when it is found.\n");
      }
    }
  }
  say("InitChannels(" + call.args[0] + "): the channels are now\n");
  say(session.table(snap));
  return kExitOk;
}

int runAddRemove(Session& session, const Invocation& call, bool add) {
  const int channel = parseListChannel(call.args[0]);
  const std::vector<Device> devices = session.snapshot().devices;
  const std::string name = resolveDeviceName(devices, call.args[1]);
  const char* command = add ? "add" : "remove";
  const bool done = add ? session.api().AddToChannel(channel, name.c_str())
                        : session.api().RemoveFromChannel(channel, name.c_str());
  if (!done) {
    bool registered = false;
    for (const Device& device : devices) registered = registered || device.name == name;
    const std::string why = !registered ? "no registered device is named '" + name + "'"
                            : add       ? name + " is already in " + channelName(channel)
                                        : name + " is not in " + channelName(channel);
    complain(std::string("kestrabar: ") + command + ": " + why + "\n");
    return kExitFailure;
  }
  say(std::string(add ? "AddToChannel(" : "RemoveFromChannel(") + std::to_string(channel) + ", \"" +
      name + "\"): done; auto-filling is now off\n");
  say(session.table(session.snapshot()));
  return kExitOk;
}

// The 100-byte update request: zeros, or the file given with --request.
std::vector<uint8_t> updateRequest(const Invocation& call) {
  std::vector<uint8_t> request(100, 0);
  if (!call.has("--request")) return request;
  const std::string file = call.value("--request");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UsageError("cannot read the update request " + file + ": " + std::strerror(errno));
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (bytes.size() != 100) {
    throw UsageError("the update request " + file + " must hold exactly 100 bytes (it holds " +
                     std::to_string(bytes.size()) + ")");
  }
  request.assign(bytes.begin(), bytes.end());
  return request;
}

int runFirmware(Session& session, const Invocation& call) {
  const std::string version = call.args[1];
  const std::vector<uint8_t> request = updateRequest(call);
  std::string name;
  if (!firstDevice(session, call, "firmware", &name)) return kExitFailure;
  KestrabarDevice device = session.api().GetFirstDevice();
  const std::u16string expected = kvr::fromUtf8(version.c_str());
  session.monitor().clear();
  const size_t mark = session.log().mark();
  // The library waits for the device's answer without a time limit of its
  // own; the tool gives up after --wait seconds.
  auto* answer = new std::promise<std::string>();
  std::future<std::string> result = answer->get_future();
  const Exports api = session.api();
  std::thread([api, device, expected, request, answer] {
    KestrabarWChar* text = api.TryFirmwareUpdate(device, expected.c_str(), request.data());
    std::string copy = text != nullptr ? kvr::toUtf8(text) : std::string("\x01");
    std::free(text);
    answer->set_value(copy);
  }).detach();
  const double limit = session.options().wait_s / session.scale() + 1.0;
  if (result.wait_for(std::chrono::duration<double>(limit)) != std::future_status::ready) {
    complain("kestrabar: firmware: " + name + " did not answer the version request\n");
    return kExitFailure;
  }
  const std::string text = result.get();
  if (text == "\x01") {
    complain("kestrabar: firmware: the library has no device manager now\n");
    return kExitFailure;
  }
  const std::string log = session.log().since(mark);
  std::string installed;
  const std::string marker = "Bluetooth : received string : ";
  const size_t at = log.find(marker);
  if (at != std::string::npos) {
    installed = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
  }
  if (log.find("no firmware update required") != std::string::npos) {
    say("TryFirmwareUpdate(" + name + ", \"" + version + "\"): the device runs " + version +
        "; no update required\n");
  } else if (installed.empty()) {
    complain("kestrabar: firmware: " + name + " did not answer the version request\n");
    return kExitFailure;
  } else {
    say("TryFirmwareUpdate(" + name + ", \"" + version + "\"): the device runs " + installed +
        "; update request sent; the device answered \"" + text + "\"\n");
  }
  if (session.simulating()) {
    session.sleepLibrary(0.5);
    say("Received by the simulated devices:\n");
    session.showReceived(session.snapshot().devices, false);
  }
  return kExitOk;
}

std::atomic<bool> g_interrupted{false};

extern "C" void onInterrupt(int) { g_interrupted = true; }

int runWatch(Session& session, const Invocation& call) {
  const double interval = parseNumber(call.value("--interval", "1"), 0.1, 3600, "--interval");
  const long count =
      call.has("--count") ? parseInteger(call.value("--count"), 1, 1000000, "--count") : -1;
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  const bool terminal = errorIsTerminal();
  session.waitForDevices();
  for (long shown = 0; !g_interrupted && (count < 0 || shown < count); ++shown) {
    if (shown > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(interval);
      while (!g_interrupted && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (g_interrupted) break;
    }
    std::string frame = terminal ? "\x1b[H\x1b[2J" : (shown > 0 ? "\n" : "");
    char title[96];
    std::snprintf(title, sizeof title, "kestrabar watch (refresh %d, every %g s; Ctrl-C to stop)\n",
                  static_cast<int>(shown + 1), interval);
    say(frame + title + session.table(session.snapshot()));
  }
  return kExitOk;
}

int runDemoCommand(Session& session, const Invocation& call) {
  return runDemo(session, call.has("--companion"));
}

// ---------------------------------------------------------------- table

std::vector<Command> commands() {
  return {
      {"status",
       "status [--json]",
       "devices, channels and battery levels",
       "Waits for discovery, then shows every registered device with its battery\n"
       "level and channels, and the six channels with their devices.\n"
       "  --json   print the two documents as the library returns them:\n"
       "           ListConnectedKestrabar, then ListChannels\n",
       0,
       0,
       {{"--json", false}},
       runStatus,
       false},
      {"kick",
       "kick POWER [--channel NAME|ID]",
       "a kick (KickChannel)",
       "Sends a kick of POWER (0 to 255), then a kick of power 0, to the channel.\n"
       "  --channel  all, rifle (default: rifleBolt then rifleButt), rifleButt,\n"
       "             rifleBolt, pistol1, pistol2, other, vest, or an id 0 to 7\n",
       1,
       1,
       {{"--channel", true}},
       runKick,
       true},
      {"rumble",
       "rumble POWER SECONDS [--channel NAME|ID]",
       "a rumble (RumbleChannel)",
       "Rumbles at POWER (0 to 255) for SECONDS (0 to 3600; 0 means no end, and\n"
       "power 0 ends a rumble). The tool stays until the rumble is over.\n"
       "  --channel  as for kick (default rifle)\n",
       2,
       2,
       {{"--channel", true}},
       runRumble,
       true},
      {"shot",
       "shot KICK RUMBLE SECONDS [--channel NAME|ID]",
       "a kick then a rumble (ShotChannel)",
       "A kick of power KICK (unless 0), then a rumble of power RUMBLE (unless 0)\n"
       "for SECONDS.\n"
       "  --channel  as for kick (default rifle)\n",
       3,
       3,
       {{"--channel", true}},
       runShot,
       true},
      {"test",
       "test [DEVICE]",
       "a test rumble on one device (TestDevice)",
       "Rumbles DEVICE at 204 for 1 s. DEVICE is a name (\"KestrabarVR 0001\") or its\n"
       "number (0001); the library hands out only its first device (GetFirstDevice),\n"
       "so DEVICE must be that one (the default).\n",
       0,
       1,
       {},
       runTest,
       true},
      {"assign",
       "assign FILE.json",
       "set every channel from a JSON document (InitChannels)",
       "Reads FILE.json, an assignment document such as ListChannels returns:\n"
       "  {\"channels\": {\"rifleButt\": [{\"name\": \"KestrabarVR 0001\"}], ...}}\n"
       "and hands it to InitChannels, then shows the channels. The assignment lasts\n"
       "as long as this process; to pin devices for every program, write Channels.txt.\n",
       1,
       1,
       {},
       runAssign,
       true},
      {"add",
       "add CHANNEL DEVICE",
       "put a device into a channel (AddToChannel)",
       "CHANNEL is rifleButt, rifleBolt, pistol1, pistol2, other or vest (or 2 to 7);\n"
       "DEVICE a name or its number. Switches auto-filling off. The change lasts as\n"
       "long as this process.\n",
       2,
       2,
       {},
       [](Session& s, const Invocation& c) { return runAddRemove(s, c, true); },
       true},
      {"remove",
       "remove CHANNEL DEVICE",
       "take a device out of a channel (RemoveFromChannel)",
       "CHANNEL and DEVICE as for add. Switches auto-filling off. The change lasts as\n"
       "long as this process.\n",
       2,
       2,
       {},
       [](Session& s, const Invocation& c) { return runAddRemove(s, c, false); },
       true},
      {"firmware",
       "firmware DEVICE VERSION [--request FILE]",
       "compare the firmware version and ask for an update (TryFirmwareUpdate)",
       "Asks DEVICE (the first device, see test) for its firmware version; when it is\n"
       "not VERSION, sends the 100-byte update request and shows the answer.\n"
       "  --request FILE  the update request, exactly 100 bytes (default: zeros)\n",
       2,
       2,
       {{"--request", true}},
       runFirmware,
       true},
      {"watch",
       "watch [--interval SECONDS] [--count N]",
       "a live status table",
       "Refreshes the status table until interrupted (Ctrl-C).\n"
       "  --interval SECONDS  time between refreshes (default 1)\n"
       "  --count N           stop after N refreshes\n",
       0,
       0,
       {{"--interval", true}, {"--count", true}},
       runWatch,
       false},
      {"demo",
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
       runDemoCommand,
       false},
  };
}

std::string toolHelp() {
  std::string text =
      "kestrabar: a host for the KestrabarVR library, loaded at run time as a game loads it.\n\n"
      "Usage: kestrabar [OPTIONS] SUBCOMMAND [ARGUMENTS]\n\nSubcommands:\n";
  for (const Command& command : commands()) {
    char line[160];
    std::snprintf(line, sizeof line, "  %s\n      %s\n", command.usage, command.summary);
    text += line;
  }
  text += "\n";
  text += kGlobalHelp;
  text +=
      "\nExamples:\n  kestrabar demo --simulate 3\n  kestrabar --simulate 2 status\n"
      "  kestrabar kick 200 --channel rifle\n  kestrabar rumble 150 1.5 --channel pistol1\n"
      "\n'kestrabar SUBCOMMAND --help' explains one subcommand. Exit codes: 0 done,\n"
      "1 the library or the devices could not do it, 2 bad arguments.\n";
  return text;
}

std::string commandHelp(const Command& command) {
  std::string summary = command.summary;
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  return std::string("Usage: kestrabar ") + command.usage + "\n\n" + summary + ".\n" +
         command.details + "\n" + kGlobalHelp;
}

// ---------------------------------------------------------------- main

int run(int argc, char** argv) {
  const std::vector<Command> table = commands();
  GlobalOptions global;
  Invocation call;
  const Command* command = nullptr;
  bool help = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      if (word == "--help" || word == "-h") {
        help = true;
        continue;
      }
      if (word.size() > 1 && word[0] == '-' && !(word.size() > 1 && std::isdigit(word[1]))) {
        std::string name = word;
        std::string value;
        bool inline_value = false;
        const size_t equals = word.find('=');
        if (equals != std::string::npos) {
          name = word.substr(0, equals);
          value = word.substr(equals + 1);
          inline_value = true;
        }
        const OptionSpec* known = nullptr;
        for (const OptionSpec& option : kGlobalOptions) {
          if (name == option.name) known = &option;
        }
        if (known == nullptr && command != nullptr) {
          for (const OptionSpec& option : command->options) {
            if (name == option.name) known = &option;
          }
        }
        if (known == nullptr) {
          throw UsageError("unknown option '" + name + "'" +
                           (command != nullptr ? std::string(" for ") + command->name : ""));
        }
        if (known->takes_value && !inline_value) {
          if (i + 1 >= argc) throw UsageError("option " + name + " needs a value");
          value = argv[++i];
        } else if (!known->takes_value && inline_value) {
          throw UsageError("option " + name + " takes no value");
        }
        call.options.emplace_back(name, value);
        continue;
      }
      if (command == nullptr) {
        if (word == "help") {
          help = true;
          continue;
        }
        for (const Command& candidate : table) {
          if (word == candidate.name) command = &candidate;
        }
        if (command == nullptr) throw UsageError("unknown subcommand '" + word + "'");
        continue;
      }
      call.args.push_back(word);
    }
    if (help) {
      if (command != nullptr) {
        say(commandHelp(*command));
      } else if (!call.args.empty()) {
        throw UsageError("unknown subcommand '" + call.args[0] + "'");
      } else {
        say(toolHelp());
      }
      return kExitOk;
    }
    if (command == nullptr) throw UsageError("no subcommand given");
    if (call.args.size() < command->min_args || call.args.size() > command->max_args) {
      throw UsageError(std::string(call.args.size() < command->min_args ? "too few" : "too many") +
                       " arguments for " + command->name + "; usage: kestrabar " + command->usage);
    }
    // Global options: last one wins.
    for (const auto& [name, value] : call.options) {
      if (name == "--library") global.library = value;
      if (name == "--simulate")
        global.simulate = static_cast<int>(parseInteger(value, 0, 16, name));
      if (name == "--time-scale") global.time_scale = parseNumber(value, 1, 1000, name);
      if (name == "--pipe") global.pipe = parsePipeName(value);
      if (name == "--wait") global.wait_s = parseNumber(value, 0.1, 3600, name);
      if (name == "--log") global.log_file = value;
      if (name == "--verbose") global.verbose = true;
      if (name == "--pistol") global.pistol = true;
    }
    if (global.simulate < 0 && (!global.pipe.empty() || global.time_scale > 0) &&
        global.library.empty()) {
      throw UsageError("--pipe and --time-scale need the simulator (--simulate N)");
    }
    if (std::string(command->name) == "demo" && global.simulate < 0 && global.library.empty()) {
      global.simulate = 3;
    }
    // Check the arguments before anything starts, so a typo costs nothing.
    if (std::string(command->name) == "kick") parsePower(call.args[0]);
    if (std::string(command->name) == "rumble") {
      parsePower(call.args[0]);
      parseSeconds(call.args[1]);
    }
    if (std::string(command->name) == "shot") {
      parsePower(call.args[0], "KICK");
      parsePower(call.args[1], "RUMBLE");
      parseSeconds(call.args[2]);
    }
    if (call.has("--channel")) parseCommandChannel(call.value("--channel"));
    if (std::string(command->name) == "add" || std::string(command->name) == "remove") {
      parseListChannel(call.args[0]);
    }
    if (std::string(command->name) == "firmware") updateRequest(call);
    if (std::string(command->name) == "watch") {
      parseNumber(call.value("--interval", "1"), 0.1, 3600, "--interval");
      if (call.has("--count")) parseInteger(call.value("--count"), 1, 1000000, "--count");
    }
  } catch (const UsageError& error) {
    complain("kestrabar: " + error.text() + "\n" +
             (command != nullptr ? std::string("Usage: kestrabar ") + command->usage + "\n" +
                                       "Try 'kestrabar " + command->name + " --help'.\n"
                                 : std::string("Try 'kestrabar --help'.\n")));
    return kExitUsage;
  }

  Session session(global);
  if (!session.start()) return kExitFailure;
  int code = kExitOk;
  try {
    if (command->needs_devices) {
      if (session.waitForDevices().empty() && !session.companionHolds()) {
        complain("kestrabar: " + session.explainNoDevice() + "\n");
        code = kExitFailure;
      }
    }
    if (code == kExitOk) code = command->run(session, call);
  } catch (const UsageError& error) {
    complain("kestrabar: " + error.text() + "\n");
    code = kExitUsage;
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
