// One run of the tool: the loaded library, its log, the simulated devices,
// and what the library reports about devices and channels.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "channels_file.h"
#include "console.h"
#include "library.h"
#include "protocol/channel_model.h"
#include "sim_monitor.h"

namespace Json {
class Value;
}

namespace kestrabar {

// The most simulated devices --simulate adds.
constexpr int kMaxSimulated = 16;

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the library or the devices could not do it
constexpr int kExitUsage = 2;    // bad arguments
// Interrupted by a signal: 128 + its number (130 for Ctrl-C, 143 for SIGTERM).
constexpr int kExitInterrupted = 128;

struct GlobalOptions {
  std::string library;    // --library PATH
  int simulate = -1;      // --simulate N; -1 when not simulating
  double time_scale = 0;  // --time-scale X; 0 for the default
  double wait_s = 15;     // --wait SECONDS (library time)
  std::string log_file;   // --log FILE
  std::string pipe;       // --pipe NAME (simulator only)
  bool verbose = false;   // --verbose
  bool pistol = false;    // --pistol: InitPistol instead of InitRifle
};

struct Device {
  std::string name;
  int battery = 0;
  std::vector<int> channels;  // assignable channel ids 2..7
};

// Name of a channel id as the tool prints it: all, rifle, rifleButt, ...
std::string channelName(int id);

struct Snapshot {
  std::vector<Device> devices;  // the global channel, front to back
  bool has_manager = false;     // false while the companion holds the devices
  std::vector<std::string>
      lists[kvr::kAssignableChannels];  // device names per channel, kvr::kAssignable order

  // Every device that the library reads a level from has one.
  bool levelsRead() const;
};

class Session {
 public:
  explicit Session(const GlobalOptions& options) : m_options(options) {}

  // Loads the library, hides its log, sets up the simulated devices and
  // initialises the library. On failure prints why and returns false.
  bool start();
  // Waits for discovery with a progress indicator; returns the devices found.
  // On real devices, `first_link` ends the wait as soon as every registered
  // device is linked (or one is and the others had a discovery period), for
  // a command that only needs a device to send to; without it the wait also
  // lets battery levels come in. A wait that is in vain (no radio, no
  // Bluetooth service) ends at once.
  std::vector<Device> waitForDevices(bool first_link = false);
  // One line saying what is missing when no device was found.
  std::string explainNoDevice();

  Snapshot snapshot() const;
  // True while the companion application holds the devices (no manager).
  bool companionHolds() const;
  std::string table(const Snapshot& snapshot, const std::string& indent = "  ") const;

  // Sleeps `seconds` of library time (shorter in real time on the simulator);
  // false as soon as the tool is interrupted.
  bool sleepLibrary(double seconds) const;
  double scale() const { return m_scale; }

  const Exports& api() const { return m_library.api(); }
  const SimExports& sim() const { return m_library.sim(); }
  bool simulating() const { return m_simulating; }
  int simulatedCount() const { return m_options.simulate; }
  const GlobalOptions& options() const { return m_options; }
  const Library& library() const { return m_library; }
  // The library's status (KestrabarGetStatus); false from a build without it.
  bool status(KestrabarStatus* status) const { return m_library.status(status); }
  LogSink& log() { return *m_log; }
  SimMonitor& monitor() { return *m_monitor; }
  const std::string& pipeName() const { return m_pipe_name; }

  // Which simulated device id bears `name` (ids follow the names), or -1.
  int simulatedId(const std::string& name) const;
  // Prints what each simulated device received since the last call (or,
  // with `everything`, since the start).
  void showReceived(const std::vector<Device>& devices, bool keep_alives,
                    const std::string& indent = "  ", bool everything = false);

 private:
  std::string defaultLibrary() const;

  GlobalOptions m_options;
  Library m_library;
  // Never freed: its echo thread runs until the process ends.
  LogSink* m_log = new LogSink;
  // Never freed: its thread runs until the process ends.
  SimMonitor* m_monitor = new SimMonitor;
  bool m_simulating = false;
  double m_scale = 1.0;
  std::string m_pipe_name;
  ChannelsFile m_forced;
  std::chrono::steady_clock::time_point m_initialised_at;
};

// The name of simulated device `index`: "KestrabarVR 0001", ...
std::string simulatedName(int index);

// Parses JSON text as the library does; false when it does not parse.
bool parseJson(const std::string& text, Json::Value* root);
// JSON text in the library's own layout (tabs, keys in byte order).
std::string writeJson(const Json::Value& root);

// Parses the library's JSON documents.
std::vector<Device> parseConnected(const std::string& document);
bool parseChannels(const std::string& document,
                   std::vector<std::string> lists[kvr::kAssignableChannels]);

}  // namespace kestrabar
