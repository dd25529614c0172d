#include "session.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "diagnosis.h"
#include "interrupt.h"
#include "protocol/protocol.h"

#if defined(_WIN32)
#include <process.h>
#define kb_getpid _getpid
#else
#include <unistd.h>
#define kb_getpid getpid
#endif

#ifndef KESTRABAR_BUILT_SIMULATOR
#define KESTRABAR_BUILT_SIMULATOR ""
#endif

namespace kestrabar {

namespace {

using Clock = std::chrono::steady_clock;

// Battery levels and firmware of the simulated devices.
constexpr int kSimBattery[8] = {87, 64, 42, 95, 73, 58, 31, 100};
constexpr const char* kSimFirmware = "1.4.2";

// A manager searches no device within this long of its start (its quiet
// time of 1000 ms after the last command), with a little margin.
constexpr double kQuietSeconds = 1.05;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

bool parseJson(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), root, &errors);
}

std::string writeJson(const Json::Value& root) {
  return Json::writeString(Json::StreamWriterBuilder(), root);
}

bool Snapshot::levelsRead() const {
  // The library reads the devices of the channels for sure; a device in no
  // channel only while it comes before all of those in the global channel,
  // so that one is not waited for.
  for (const Device& device : devices) {
    if (device.battery == 0 && !device.channels.empty()) return false;
  }
  return true;
}

std::string simulatedName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "KestrabarVR %04d", index + 1);
  return name;
}

std::string channelName(int id) {
  if (id == 0) return "all";
  if (id == 1) return "rifle";
  for (const kvr::AssignableChannel& channel : kvr::kAssignable) {
    if (channel.id == id) return channel.key;
  }
  return std::to_string(id);
}

std::vector<Device> parseConnected(const std::string& document) {
  std::vector<Device> devices;
  Json::Value root;
  if (!parseJson(document, &root) || !root.isObject()) return devices;
  const Json::Value& list = root["Connected"];
  if (!list.isArray()) return devices;
  for (const Json::Value& entry : list) {
    if (!entry.isObject()) continue;
    Device device;
    device.name = entry["name"].isString() ? entry["name"].asString() : std::string();
    device.battery = entry["batteryLevel"].isInt() ? entry["batteryLevel"].asInt() : 0;
    devices.push_back(device);
  }
  return devices;
}

bool parseChannels(const std::string& document,
                   std::vector<std::string> lists[kvr::kAssignableChannels]) {
  Json::Value root;
  if (!parseJson(document, &root) || !root.isObject()) return false;
  const Json::Value& channels = root["channels"];
  if (!channels.isObject()) return false;
  for (size_t k = 0; k < kvr::kAssignableChannels; ++k) {
    const Json::Value& list = channels[kvr::kAssignable[k].key];
    if (!list.isArray()) continue;
    for (const Json::Value& entry : list) {
      if (entry.isObject() && entry["name"].isString())
        lists[k].push_back(entry["name"].asString());
    }
  }
  return true;
}

std::string Session::defaultLibrary() const {
  const std::string folder = executableFolder();
  if (m_options.simulate < 0) return folder + productLibraryName();
  const std::string beside = folder + simulatorLibraryName();
  if (fileExists(beside)) return beside;
  const std::string built = KESTRABAR_BUILT_SIMULATOR;
  if (!built.empty() && fileExists(built)) return built;
  return beside;
}

bool Session::start() {
  std::string error;
  if (!m_log->open(m_options.log_file, m_options.verbose, &error)) {
    complain("kestrabar: " + error + "\n");
    return false;
  }
  const std::string path = m_options.library.empty() ? defaultLibrary() : m_options.library;
  if (!m_library.load(path)) {
    std::string hint;
    if (m_options.library.empty() && m_options.simulate < 0) {
#if defined(_WIN32)
      hint = " (without a device, try --simulate 3)";
#else
      hint =
          " (the product library is built where the BlueZ development files are installed; "
          "without a device, try --simulate 3)";
#endif
    }
    complain("kestrabar: " + m_library.error() + hint + "\n");
    return false;
  }
  m_simulating = m_library.isSimulator();
  if (m_options.simulate >= 0 && !m_simulating) {
    complain("kestrabar: --simulate needs the simulator build, and " + path +
             " has no simulator control exports\n");
    return false;
  }
  if (m_simulating) {
    if (m_options.simulate < 0) m_options.simulate = 0;
    m_scale = m_options.time_scale > 0 ? m_options.time_scale : 20.0;
    const SimExports& sim = m_library.sim();
    sim.SetTimeScale(m_scale);
    // A pipe of this run's own, unless the user names one, so that a
    // companion started for another run does not take these devices.
    m_pipe_name = !m_options.pipe.empty()
                      ? m_options.pipe
                      : "KestrabarVR_SoftwarePipe_kestrabar_" + std::to_string(kb_getpid());
    sim.SetPipeName(m_pipe_name.c_str());
    for (int i = 0; i < m_options.simulate; ++i) {
      const std::string name = simulatedName(i);
      const int id = sim.AddDevice(name.c_str(), 0);
      if (id < 0) {
        complain("kestrabar: the simulator refused the device " + name + "\n");
        return false;
      }
      sim.SetBattery(id, kSimBattery[i % 8]);
      sim.SetFirmware(id, kSimFirmware);
    }
    m_monitor->start(sim, m_options.simulate, m_scale);
  }
  // The library reads this file when it is initialised.
  if (m_forced.read()) complain(m_forced.summary());
  if (m_options.pistol) {
    m_library.api().InitPistol();
  } else {
    m_library.api().InitRifle();
  }
  m_initialised_at = Clock::now();
  return true;
}

bool Session::sleepLibrary(double seconds) const {
  return seconds <= 0 ? !interrupted() : sleepUnlessInterrupted(seconds / m_scale);
}

int Session::simulatedId(const std::string& name) const {
  for (int i = 0; i < m_options.simulate; ++i) {
    if (name == simulatedName(i)) return i;
  }
  return -1;
}

namespace {

// The progress line on a terminal, written over in place and wiped without
// a trace when the wait ends.
class Spinner {
 public:
  explicit Spinner(bool terminal) : m_terminal(terminal) {}

  void show(double elapsed, size_t found) {
    if (!m_terminal || elapsed < 0.1 * m_frame) return;
    static const char kFrames[] = "|/-\\";
    char line[96];
    const int length = std::snprintf(line, sizeof line,
                                     "\rSearching for KestrabarVR devices %c %4.1f s, %zu found",
                                     kFrames[m_frame++ % 4], elapsed, found);
    m_width = std::max(m_width, static_cast<size_t>(std::max(length - 1, 0)));
    complain(line);
  }
  // Blanks the progress line and puts the cursor back to its start.
  void wipe() {
    if (m_width == 0) return;
    std::string blank(m_width + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    complain(blank);
    m_width = 0;
  }

 private:
  bool m_terminal;
  int m_frame = 0;
  size_t m_width = 0;
};

}  // namespace

std::vector<Device> Session::waitForDevices(bool first_link) {
  const auto start = Clock::now();
  // On the simulator the devices come within a few simulated seconds; leave
  // a generous real-time margin for slow (sanitizer) builds.
  const double limit = m_simulating ? std::max(m_options.wait_s / m_scale, 10.0) : m_options.wait_s;
  Spinner spinner(errorIsTerminal());
  size_t last_count = 0;
  auto last_change = start;
  Snapshot snap;
  bool linked_at = false;
  Clock::time_point all_linked;
  Clock::time_point first_linked;
  bool some_linked = false;
  std::string said;                  // the reason for waiting last printed
  Clock::time_point asked_for_pass;  // the last ResearchOnce
  bool asked = false;
  KestrabarStatus status{};
  bool in_vain = false;
  while (!interrupted()) {
    const bool known = m_library.status(&status);
    // No radio or no Bluetooth service: no pass will find anything, and the
    // reason (explainNoDevice) is the first thing said.
    in_vain = !m_simulating && known && cannotSearch(status);
    if (in_vain) break;
    snap = snapshot();
    // While the companion application holds the devices there is nothing
    // to discover: commands go through it.
    if (!snap.has_manager) {
      spinner.wipe();
      complain("The companion application holds the devices.\n");
      return {};
    }
    if (snap.devices.size() != last_count) {
      last_count = snap.devices.size();
      last_change = Clock::now();
    }
    bool done = false;
    if (m_simulating) {
      const int expected = m_options.simulate;
      bool linked = static_cast<int>(snap.devices.size()) >= expected;
      for (int id = 0; linked && id < expected; ++id) linked = m_library.sim().LinkCount(id) > 0;
      if (expected == 0) {
        done = true;
      } else if (linked && snap.levelsRead() && !linked_at) {
        linked_at = true;
        all_linked = Clock::now();
      }
      // Let the greeting rumble of each new link end before going on.
      done = done || (linked_at && secondsSince(all_linked) * m_scale >= 1.2);
    } else {
      // A discovery pass now rather than at the first periodic one, 5 s after
      // initialisation: once the manager's quiet time after its start (1 s)
      // has passed (a pass asked for sooner does nothing), and again every
      // second while nothing is linked.
      const double since_init = secondsSince(m_initialised_at);
      if (status.linked == 0 && since_init > kQuietSeconds &&
          (!asked || secondsSince(asked_for_pass) >= 1.0)) {
        m_library.api().ResearchOnce();
        asked = true;
        asked_for_pass = Clock::now();
      }
      if (status.linked > 0 && !some_linked) {
        some_linked = true;
        first_linked = Clock::now();
      }
      if (first_link && some_linked) {
        // Every registered device linked, or the others had a period.
        done = status.linked >= status.registered || secondsSince(first_linked) >= 5.5;
      } else if (!snap.devices.empty()) {
        // No new device for one discovery period (5 s) and every level
        // read, or for two battery periods when a device sends no level.
        const double quiet = secondsSince(last_change);
        done = quiet >= 11.0 || (snap.levelsRead() && quiet >= 5.5);
      }
      // Why it waits, once per reason, after the first pass had its chance.
      const std::string reason =
          known && status.linked == 0 && status.reason[0] != '\0' ? status.reason : "";
      if (!done && !reason.empty() && reason != said && since_init > kQuietSeconds + 1.0) {
        spinner.wipe();
        complain("Waiting: " + reason + "\n");
        said = reason;
      }
    }
    const double elapsed = secondsSince(start);
    // The limit ends the search for devices. Once real devices are listed,
    // their levels get the quiet time above: a device linked on a later
    // pass is read one battery cycle after its link, which can fall after
    // the limit (its level would show as 0). A bound stays for devices that
    // keep coming. A command that only needs a device to send to waits no
    // longer than the limit.
    const double cut = (m_simulating || snap.devices.empty() || first_link) ? limit : limit + 11.0;
    if (done || elapsed >= cut) break;
    spinner.show(elapsed, snap.devices.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(m_simulating ? 10 : 100));
  }
  spinner.wipe();
  if (interrupted() || in_vain) return snap.devices;
  char line[96];
  std::snprintf(line, sizeof line, "Found %zu device%s in %.1f s\n", snap.devices.size(),
                snap.devices.size() == 1 ? "" : "s", secondsSince(start));
  complain(line);
  m_forced.reportUnknown(snap.devices);
  return snap.devices;
}

std::string Session::explainNoDevice() {
  if (m_simulating) {
    return "no device: the simulator build has no simulated device; add some with "
           "--simulate N (N from 1 to " +
           std::to_string(kMaxSimulated) + ")";
  }
  KestrabarStatus status{};
  const bool known = m_library.status(&status);
  return noDeviceReason(status, known);
}

bool Session::companionHolds() const {
  std::vector<std::string> lists[kvr::kAssignableChannels];
  m_log->expectPollLines();
  return !parseChannels(m_library.listChannels(), lists);
}

Snapshot Session::snapshot() const {
  Snapshot snap;
  snap.devices = parseConnected(m_library.listConnected());
  m_log->expectPollLines();
  snap.has_manager = parseChannels(m_library.listChannels(), snap.lists);
  for (Device& device : snap.devices) {
    for (size_t k = 0; k < kvr::kAssignableChannels; ++k) {
      const auto& list = snap.lists[k];
      if (std::find(list.begin(), list.end(), device.name) != list.end()) {
        device.channels.push_back(kvr::kAssignable[k].id);
      }
    }
  }
  return snap;
}

std::string Session::table(const Snapshot& snap, const std::string& indent) const {
  std::string text;
  if (!snap.has_manager) {
    text += indent + "The companion application holds the devices: commands go through it.\n";
    text += indent + "Battery level (GetBatteryLevel): " +
            std::to_string(m_library.api().GetBatteryLevel()) + "\n";
    return text;
  }
  size_t width = 6;
  for (const Device& device : snap.devices) width = std::max(width, device.name.size());
  width += 2;
  text += indent + padded("Device", width) + padded("Battery", 12) + "Channels\n";
  bool unread = false;
  for (const Device& device : snap.devices) {
    std::string channels;
    for (int id : device.channels) channels += (channels.empty() ? "" : ", ") + channelName(id);
    // The library reports 0 until it has read a level.
    char battery[16];
    std::snprintf(battery, sizeof battery, "%5d %%", device.battery);
    unread = unread || device.battery == 0;
    text += indent + padded(device.name, width) +
            padded(device.battery == 0 ? "never read" : battery, 12) +
            (channels.empty() ? "-" : channels) + "\n";
  }
  if (snap.devices.empty()) text += indent + "(no device)\n";
  if (unread) {
    text += indent +
            "never read: no level yet (the library reports 0). It reads every 5 s the devices\n" +
            indent +
            "of the channels, and a device in no channel only while it comes before them.\n";
  }
  text += "\n" + indent + padded("Channel", 11) + "Devices\n";
  for (size_t k = 0; k < kvr::kAssignableChannels; ++k) {
    std::string names;
    for (const std::string& name : snap.lists[k]) names += (names.empty() ? "" : ", ") + name;
    text += indent + padded(kvr::kAssignable[k].key, 11) + (names.empty() ? "-" : names) + "\n";
  }
  return text;
}

void Session::showReceived(const std::vector<Device>& devices, bool keep_alives,
                           const std::string& indent, bool everything) {
  if (!m_simulating) return;
  size_t width = 0;
  for (const Device& device : devices) width = std::max(width, device.name.size());
  for (const Device& device : devices) {
    const int id = simulatedId(device.name);
    if (id < 0) continue;
    std::vector<DeviceWrite> writes = everything ? m_monitor->all(id) : m_monitor->take(id);
    if (!keep_alives) {
      writes.erase(std::remove_if(writes.begin(), writes.end(),
                                  [](const DeviceWrite& w) {
                                    return w.bytes.size() == 1 &&
                                           w.bytes[0] == kvr::protocol::kPingByte;
                                  }),
                   writes.end());
    }
    say(indent + padded(device.name + ":", width + 2) + m_monitor->describe(writes) + "\n");
  }
}

}  // namespace kestrabar
