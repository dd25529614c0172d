// Registration of the devices a discovery pass finds into a manager's
// registry, and the forced-device table.
#include <vector>

#include "base/events.h"
#include "base/text.h"
#include "bluetooth/device_registry.h"
#include "log/log.h"

namespace kvr {

namespace {

// Lines gathered while m_mutex is held and written once it is released, so
// the lock is never held across output. Each keeps its checked format.
class PendingLines {
 public:
  using Named = logformat::WideFormat<const char16_t*>;
  using Numbered = logformat::WideFormat<const char16_t*, int>;

  void add(Named format, const char16_t* name) { m_lines.push_back({format, {u"%s%d"}, name, -1}); }
  void add(Numbered format, const char16_t* name, int number) {
    m_lines.push_back({{u"%s"}, format, name, number});
  }
  void write() const {
    for (const Line& line : m_lines) {
      if (line.number < 0) {
        logWide(LogLevel::kInfo, line.named, line.name);
      } else {
        logWide(LogLevel::kInfo, line.numbered, line.name, line.number);
      }
    }
  }

 private:
  struct Line {
    Named named;
    Numbered numbered;
    const char16_t* name;  // the caller's name or a record's: both outlive the call
    int number;            // -1: the line has none
  };
  std::vector<Line> m_lines;
};

}  // namespace

KestrabarVRDevice* DeviceRegistry::recordNamed(const char16_t* name) {
  // A record that was taken out of every list is still registered: it is
  // found again, with its link, instead of a second record that would open
  // a second link to the same device while the first stays open unused.
  if (KestrabarVRDevice* known = findByName(m_records, name)) return known;
  auto* created = new KestrabarVRDevice(name);
  m_records.push_back(created);
  return created;
}

KestrabarVRDevice* DeviceRegistry::registerDevice(const char16_t* name) {
  if (name == nullptr) return nullptr;
  PendingLines lines;
  KestrabarVRDevice* result = nullptr;
  bool registered = false;  // newly in the global channel
  {
    MutexLock lock(m_mutex);

    // Forced rule: every entry that names the device with a channel places it.
    KestrabarVRDevice* forced = nullptr;
    for (const ForcedDevice& entry : m_forced_devices) {
      if (!utf16EqualLimited(entry.deviceName, name, kDeviceNameUnits)) {
        lines.add(u"Bluetooth : %s missing from forced devices and will be ignored.\n", name);
        continue;
      }
      lines.add(u"Bluetooth : %s found in forced devices\n", name);
      if (!isAssignableChannel(entry.channelId)) continue;
      ChannelList* pinned = channelListById(entry.channelId);
      if (KestrabarVRDevice* in_channel = findByName(*pinned, name)) {
        lines.add(u"Bluetooth : %s ever registered.\n", in_channel->name());
        lines.add(u"Bluetooth : %s ever registered in current channel.\n", in_channel->name());
        forced = in_channel;
      } else if (KestrabarVRDevice* known = findByName(m_global_channel, name)) {
        lines.add(u"Bluetooth : %s ever registered.\n", known->name());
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
        lines.add(u"Bluetooth : %s ever registered.\n", known->name());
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
  if (registered) events::post(events::kRegistered, result->name());
  return result;
}

void DeviceRegistry::forceDevice(const char16_t* name, int32_t channel) {
  if (name == nullptr) return;
  logWide(LogLevel::kInfo, u"Bluetooth : %s forced in channel number %d\n", name,
          static_cast<int>(static_cast<int64_t>(channel) - 2));
  if (channel == kChannelRifle) return;
  MutexLock lock(m_mutex);
  if (channel == kChannelGlobal) {
    std::erase_if(m_forced_devices, [name](const ForcedDevice& entry) {
      return utf16EqualLimited(entry.deviceName, name, kDeviceNameUnits);
    });
    return;
  }
  ForcedDevice entry;
  utf16CopyLimited(entry.deviceName, name, kDeviceNameUnits);
  entry.channelId = channel;
  m_forced_devices.push_back(entry);
}

}  // namespace kvr
