// Discovery passes over every radio, registration of the devices found, and
// the forced-device table.
#include <algorithm>
#include <exception>
#include <vector>

#include "base/events.h"
#include "base/text.h"
#include "bluetooth/BluetoothManager.h"
#include "log/log.h"
#include "platform/bluetooth.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace kvr {

namespace {

// Lines gathered while m_mutex is held and written once it is released, so
// the lock is never held across output.
class PendingLines {
 public:
  void add(const char16_t* format, const char16_t* name, int number = 0) {
    m_lines.push_back({format, name, number});
  }
  void write() const {
    for (const Line& line : m_lines) logWide(line.format, line.name, line.number);
  }

 private:
  struct Line {
    const char16_t* format;
    const char16_t* name;  // the caller's name or a record's: both outlive the call
    int number;
  };
  std::vector<Line> m_lines;
};

bool hasDevicePrefix(const char16_t* name) {
  for (int i = 0; i < kDeviceNamePrefixUnits; ++i) {
    if (name[i] != kDeviceNamePrefix[i]) return false;
  }
  return true;
}

// Holds the manager's pass gate for one scope.
class PassScope {
 public:
  explicit PassScope(BluetoothManager& manager) : m_manager(manager) { m_manager.enterPass(); }
  ~PassScope() { m_manager.leavePass(); }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  BluetoothManager& m_manager;
};

// One device search, closed on every way out of its scope.
class DeviceSearch {
 public:
  DeviceSearch(const platform::BtSearchParams& params, platform::BtDeviceInfo* info)
      : m_search(platform::btFindFirstDevice(params, info)) {}
  ~DeviceSearch() {
    if (m_search != nullptr) platform::btFindDeviceClose(m_search);
  }
  DeviceSearch(const DeviceSearch&) = delete;
  DeviceSearch& operator=(const DeviceSearch&) = delete;
  platform::BtDeviceSearch* get() const { return m_search; }

 private:
  platform::BtDeviceSearch* m_search;
};

// Ends a pass on every way out, also an exception: the next pass starts with
// the first radio and sees radios added meanwhile; a torn-down manager keeps
// no radio handle.
class PassEnd {
 public:
  explicit PassEnd(BluetoothManager& manager) : m_manager(manager) {}
  ~PassEnd() {
    try {
      if (m_manager.running()) {
        m_manager.openRadioEnumeration();
      } else {
        m_manager.closeRadios();
      }
    } catch (const std::exception&) {
      m_manager.closeRadios();
    }
  }
  PassEnd(const PassEnd&) = delete;
  PassEnd& operator=(const PassEnd&) = delete;

 private:
  BluetoothManager& m_manager;
};

}  // namespace

void BluetoothManager::closeRadios() {
  if (m_radio != nullptr) platform::btCloseRadio(m_radio);
  if (m_radio_find != nullptr) platform::btFindRadioClose(m_radio_find);
  m_radio = nullptr;
  m_radio_find = nullptr;
}

void BluetoothManager::leavePass() {
  while (!m_pass_gate.leave()) closeRadios();
}

void BluetoothManager::openRadioEnumeration() {
  closeRadios();
  m_radio_find = platform::btFindFirstRadio(&m_radio);
  logNarrow("m_bt_find_radio.dwSize : %d\n", platform::kBtFindRadioParamsSize);
  uint32_t error = 0;
  if (m_radio_find == nullptr) {
    m_radio = nullptr;
    error = platform::btLastError();
    logWide(u"Bluetooth : Radio research failed with error: %d\n", static_cast<int>(error));
  }
  // The host's status names why no radio can be searched.
  if (m_radio_error.exchange(error) != error) events::stateMayHaveChanged();
}

void BluetoothManager::openRadiosForDiscovery() {
  PassScope scope(*this);
  if (m_running) openRadioEnumeration();
}

bool BluetoothManager::searchPass(int returnRemembered) {
  PassScope scope(*this);
  // Looked at with the gate held: a pass that waited for another one must
  // not start right after that one's greetings, nor on a torn-down manager.
  const int64_t quiet_ms = (platform::clockNowNs() - m_last_command_time) / 1000000;
  if (!m_running || quiet_ms <= m_quiet_time_ms) return false;

  platform::BtSearchParams params;
  params.return_authenticated = true;
  params.return_remembered = returnRemembered != 0;
  params.return_unknown = false;
  params.return_connected = true;
  params.issue_inquiry = false;
  params.timeout_multiplier = 0;
  // One record receives every device of every radio.
  platform::BtDeviceInfo info;

  PassEnd end(*this);
  bool stopped = false;
  for (int radio_number = 0; !stopped; ++radio_number) {
    logNarrow("\n\nBluetooth : Searching in radio number %d\n", radio_number);
    params.radio = m_radio;
    const DeviceSearch search(params, &info);
    if (search.get() == nullptr) {
      logWide(u"Bluetooth : Devices research failed with error: %d\n",
              static_cast<int>(platform::btLastError()));
    } else {
      do {
        if (!hasDevicePrefix(info.name)) continue;
        logWide(u"\nBluetooth : Found %s paired.\n", info.name);
        KestrabarVRDevice* device = registerDevice(info.name);
        if (device == nullptr) continue;
        // A torn-down manager opens no further links.
        if (!m_running) {
          stopped = true;
          break;
        }
        logWide(u"Bluetooth : Try connect %s.\n", info.name);
        connectDevice(info, device);
      } while (platform::btFindNextDevice(search.get(), &info));
    }
    if (stopped) break;

    platform::BtRadio* next = nullptr;
    if (m_radio_find == nullptr || !platform::btFindNextRadio(m_radio_find, &next)) break;
    platform::BtRadio* searched = m_radio;
    m_radio = next;
    if (searched != nullptr) platform::btCloseRadio(searched);
  }

  return true;
}

void BluetoothManager::searchDevices(int returnRemembered, bool repeat) {
  for (;;) {
    try {
      // Worker threads that could not be started are tried again each cycle.
      if (repeat) ensureWorkers();
      if (!(m_paused && repeat)) {
        // Within the quiet time: 100 ms, and no pass.
        if (m_running && !searchPass(returnRemembered)) platform::sleepMs(100);
        if (!repeat) return;
      }
    } catch (...) {
      logNarrow("Bluetooth : discovery pass stopped by an internal error\n");
      if (!repeat) return;
    }
    if (m_running) platform::sleepSeconds(m_search_period_s);
    if (!repeat || !m_running) return;
  }
}

void BluetoothManager::researchOnce() {
  // Passes run one at a time. With one pass running and another waiting,
  // the waiting one starts after this call and sees everything this call
  // would: a further thread would only wait and repeat it, and a host that
  // calls this every frame would pile up threads without bound.
  if (m_one_off_passes.fetch_add(1) >= 2) {
    --m_one_off_passes;
    return;
  }
  const bool started = platform::startDetachedThread([this] {
    searchDevices(1, false);
    --m_one_off_passes;
  });
  // The count is given back, so later calls can start passes again.
  if (!started) {
    --m_one_off_passes;
    logNarrow("Bluetooth : could not start a discovery pass\n");
  }
}

KestrabarVRDevice* BluetoothManager::recordNamed(const char16_t* name) {
  // A record that was taken out of every list is still registered: it is
  // found again, with its link, instead of a second record that would open
  // a second link to the same device while the first stays open unused.
  if (KestrabarVRDevice* known = findByName(m_records, name)) return known;
  auto* created = new KestrabarVRDevice(name);
  m_records.push_back(created);
  return created;
}

KestrabarVRDevice* BluetoothManager::registerDevice(const char16_t* name) {
  if (name == nullptr) return nullptr;
  PendingLines lines;
  KestrabarVRDevice* result = nullptr;
  bool registered = false;  // newly in the global channel
  {
    MutexLock lock(m_mutex);

    // Forced rule: every entry that names the device with a channel places it.
    KestrabarVRDevice* forced = nullptr;
    for (const ForcedDevice& entry : m_forced_devices) {
      if (!utf16EqualLimited(entry.deviceName, name, kNameUnits)) {
        lines.add(u"Bluetooth : %s missing from forced devices and will be ignored.\n", name);
        continue;
      }
      lines.add(u"Bluetooth : %s found in forced devices\n", name);
      if (!isAssignableChannel(entry.channelId)) continue;
      ChannelList* pinned = channelListById(entry.channelId);
      if (KestrabarVRDevice* in_channel = findByName(*pinned, name)) {
        lines.add(u"Bluetooth : %s ever registered.\n", in_channel->m_name);
        lines.add(u"Bluetooth : %s ever registered in current channel.\n", in_channel->m_name);
        forced = in_channel;
      } else if (KestrabarVRDevice* known = findByName(m_global_channel, name)) {
        lines.add(u"Bluetooth : %s ever registered.\n", known->m_name);
        lines.add(u"Bluetooth : %s ever registered in other channel.\n", name);
        pinned->push_back(known);
        lines.add(u"Bluetooth : %s just registered in predefined channel.\n", name);
        forced = known;
      } else {
        KestrabarVRDevice* created = recordNamed(name);
        m_global_channel.push_back(created);
        registered = true;
        pinned->push_back(created);
        lines.add(u"Bluetooth : %s just registered in predefined channel.\n", name);
        forced = created;
      }
    }
    result = forced;

    // Known-device rule.
    for (size_t i = 0; result == nullptr && i < kCollectionOrder.size(); ++i) {
      lines.add(u"Bluetooth : Searching %s in channel number %d\n", name, static_cast<int>(i + 1));
      if (KestrabarVRDevice* known = findByName(*channelListById(kCollectionOrder[i]), name)) {
        lines.add(u"Bluetooth : %s ever registered.\n", known->m_name);
        result = known;
      }
    }

    // New-device rule.
    if (result == nullptr) {
      result = recordNamed(name);
      m_global_channel.push_back(result);
      registered = true;
      lines.add(u"Bluetooth : %s just registered in global channel.\n", name);
      if (m_auto_filling) {
        for (int32_t channel : m_fill_slots) {
          ChannelList* slot = channelListById(channel);
          if (slot == nullptr || !slot->empty()) continue;
          slot->push_back(result);
          lines.add(u"Bluetooth : %s just registered in empty channel.\n", name);
          break;
        }
      }
    }
  }
  lines.write();
  if (registered) events::post(events::kRegistered, result->m_name);
  return result;
}

void BluetoothManager::forceDevice(const char16_t* name, int32_t channel) {
  if (name == nullptr) return;
  logWide(u"Bluetooth : %s forced in channel number %d\n", name,
          static_cast<int>(static_cast<int64_t>(channel) - 2));
  if (channel == kChannelRifle) return;
  MutexLock lock(m_mutex);
  if (channel == kChannelGlobal) {
    std::erase_if(m_forced_devices, [name](const ForcedDevice& entry) {
      return utf16EqualLimited(entry.deviceName, name, kNameUnits);
    });
    return;
  }
  ForcedDevice entry;
  utf16CopyLimited(entry.deviceName, name, kNameUnits);
  entry.channelId = channel;
  m_forced_devices.push_back(entry);
}

}  // namespace kvr
