// The registry of everything the library knows about devices: records,
// channel lists, the forced-device table, worker flags, periods and protocol
// constants. One manager is current at a time (session/Session.h); a torn
// down manager is abandoned, never freed, so threads and host pointers that
// still refer to it stay valid.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "bluetooth/ChannelTypes.h"
#include "bluetooth/KestrabarVRDevice.h"
#include "platform/bluetooth.h"

namespace kvr {

// Lets one discovery pass run at a time. Waiting threads block on a
// condition variable; no mutex is held while the pass does its I/O.
class PassGate {
 public:
  void enter();
  void leave();

 private:
  std::mutex m_lock;
  std::condition_variable m_free;
  bool m_busy = false;
};

class BluetoothManager {
 public:
  BluetoothManager(const ChannelOrder& order, const ChannelGroups& groups);
  BluetoothManager(const BluetoothManager&) = delete;
  BluetoothManager& operator=(const BluetoothManager&) = delete;

  // Teardown: stops the workers, disconnects and closes every device.
  void disconnectAll();

  // Thread bodies.
  void mainLoop();
  void pingLoop();
  void batteryLoop();

  // Discovery and registration.
  void searchDevices(int returnRemembered, bool repeat);
  // ResearchOnce: one pass on a thread of its own, unless one such pass
  // already waits to run (it covers this call too).
  void researchOnce();
  KestrabarVRDevice* registerDevice(const char16_t* name);
  // The record of this name that this manager made, or a new one.
  KestrabarVRDevice* recordNamed(const char16_t* name) KVR_REQUIRES(m_mutex);
  void forceDevice(const char16_t* name, int32_t channel);

  // Connection.
  void connectDevice(platform::BtDeviceInfo info, KestrabarVRDevice* device);

  // One discovery pass over every radio, under the pass gate. False, and no
  // pass, when a command went out within the quiet time or the manager was
  // torn down (both looked at once the gate is held).
  bool searchPass(int returnRemembered);
  // Opens the radio enumeration afresh (m_radio_find, m_radio), closing any
  // that is open; only inside a pass or under the pass gate.
  void openRadioEnumeration();
  // openRadioEnumeration() under the pass gate, for the manager thread.
  void openRadiosForDiscovery();

  // Commands.
  void sendToChannel(uint8_t kind, uint8_t power, float seconds, ChannelList* list);
  void sendCommand(uint8_t kind, uint8_t power, float seconds, KestrabarVRDevice* device);
  int32_t sendRaw(KestrabarVRDevice* device, const uint8_t* bytes, int32_t length);
  // Body of a stop timer; `generation` is the device's rumble generation
  // that the timed rumble took when it was sent.
  void stopRumbleAfter(float seconds, KestrabarVRDevice* device, int32_t generation);

  // The list of a channel id: 0 global, 2..7 the assignable channels; null
  // for any other id.
  ChannelList* channelListById(int32_t id);
  // A copy of a list's device pointers, taken under m_mutex, for walkers
  // that do I/O.
  std::vector<KestrabarVRDevice*> snapshot(const ChannelList& list) const;
  // The seven lists in m_channels order, copied under one hold of m_mutex.
  std::vector<std::vector<KestrabarVRDevice*>> snapshotAll() const;
  // Whether `list` holds `device`.
  bool listHolds(const ChannelList& list, const KestrabarVRDevice* device) const;

  // Fields, in declaration order. m_channels is fixed after construction and
  // read without a lock; the lists it points to are guarded by m_mutex.
  std::vector<ChannelList*> m_channels;
  mutable Mutex m_mutex;
  std::atomic<int64_t> m_last_command_time{0};
  int32_t m_quiet_time_ms = 1000;
  platform::BtRadio* m_radio = nullptr;           // used only inside a pass
  platform::BtRadioFind* m_radio_find = nullptr;  // used only inside a pass
  std::atomic<bool> m_paused{false};
  std::atomic<bool> m_auto_filling{true};
  std::atomic<bool> m_running{true};
  ChannelList m_rifle_butt KVR_GUARDED_BY(m_mutex);
  ChannelList m_rifle_bolt KVR_GUARDED_BY(m_mutex);
  ChannelList m_pistol1 KVR_GUARDED_BY(m_mutex);
  ChannelList m_pistol2 KVR_GUARDED_BY(m_mutex);
  ChannelList m_other KVR_GUARDED_BY(m_mutex);
  ChannelList m_vest KVR_GUARDED_BY(m_mutex);
  ChannelList m_global_channel KVR_GUARDED_BY(m_mutex);
  std::vector<ForcedDevice> m_forced_devices KVR_GUARDED_BY(m_mutex);
  ChannelGroups m_forced_groups;  // fixed after construction
  std::atomic<uint8_t> m_battery_level{0};
  static constexpr std::array<uint8_t, 2> m_command_prefix = protocol::kCommandPrefix;
  static constexpr uint8_t m_ping_byte = protocol::kPingByte;
  int32_t m_search_period_s = 5;
  int32_t m_ping_period_s = 1;
  int32_t m_battery_period_s = 5;
  std::array<ChannelList*, kAssignableChannels> m_fill_slots{};
  ChannelOrder m_channel_order{};
  std::thread m_thread;

  // One discovery pass at a time.
  PassGate m_pass_gate;
  // Every record this manager made, whichever lists hold it now.
  ChannelList m_records KVR_GUARDED_BY(m_mutex);
  // One-off discovery threads alive: at most one running and one waiting.
  std::atomic<int> m_one_off_passes{0};
  // Whether the manager thread's socket start-up left the library acquired,
  // so teardown releases it once.
  std::atomic<bool> m_sockets_started{false};
};

// Name prefix of the system's devices, trailing space included.
inline constexpr char16_t kDeviceNamePrefix[] = u"KestrabarVR ";
constexpr int kDeviceNamePrefixUnits = 12;

}  // namespace kvr
