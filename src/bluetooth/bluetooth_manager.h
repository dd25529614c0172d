// The registry of everything the library knows about devices: records,
// channel lists, the forced-device table, worker flags and periods. One
// manager is current at a time (session/session.h); a torn down manager is abandoned, never freed,
// so threads and host pointers that still refer to it stay valid.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "bluetooth/channel_types.h"
#include "bluetooth/device_record.h"
#include "bluetooth/discovery.h"
#include "platform/bluetooth.h"
#include "protocol/protocol.h"

namespace kvr {

namespace test {
struct BluetoothManagerPeer;
}

class BluetoothManager {
 public:
  BluetoothManager(const ChannelOrder& order, const ChannelGroups& groups);
  BluetoothManager(const BluetoothManager&) = delete;
  BluetoothManager& operator=(const BluetoothManager&) = delete;

  // Fails as the system would when the simulator injects a fault.
  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;

  // Teardown: stops the workers, disconnects and closes every device.
  void disconnectAll();
  // Ends the manager's worker loops at their next look at the flag.
  void stopWorkers() { m_running = false; }

  // Thread bodies.
  void mainLoop();
  // Manager thread: starts the keep-alive and battery threads, and the
  // rumble stop timer, that are not running yet (a failed start is tried
  // again next cycle).
  void ensureWorkers();
  void pingLoop();
  void batteryLoop();

  // Discovery (bluetooth/discovery.h): the manager thread's repeating passes
  // and the host's one-off ones.
  Discovery& discovery() { return m_discovery; }
  void searchDevices(int returnRemembered, bool repeat) {
    m_discovery.searchDevices(returnRemembered, repeat);
  }
  // Registration of a device a pass found (bluetooth/registration.cpp), and
  // the forced-device table.
  KestrabarVRDevice* registerDevice(const char16_t* name);
  void forceDevice(const char16_t* name, int32_t channel);

  // Connection.
  void connectDevice(platform::BtDeviceInfo info, KestrabarVRDevice* device);

  // Commands. sendToChannel: one command to every device of the list of
  // `channel` (0 or 2..7); false, and nothing sent, for any other id.
  bool sendToChannel(uint8_t kind, uint8_t power, float seconds, int32_t channel);
  void sendCommand(uint8_t kind, uint8_t power, float seconds, KestrabarVRDevice* device);
  int32_t sendRaw(KestrabarVRDevice* device, const uint8_t* bytes, int32_t length);
  // A timed rumble's stop, when it is due: sent if `generation` (the
  // device's rumble generation that the rumble took when it was sent) is
  // still the device's, that is when no later timed rumble was sent to the
  // device (an untimed one does not move it).
  void stopRumbleIfCurrent(KestrabarVRDevice* device, int32_t generation);

  // ---- The channel lists and the forced-device table --------------------
  // Each operation takes m_mutex for itself and does no I/O under it; what
  // it hands out are copies, never a list.

  // A copy of a channel's device pointers; empty for an id without a list.
  std::vector<KestrabarVRDevice*> snapshot(int32_t channel) const KVR_EXCLUDES(m_mutex);
  // How many devices the global channel holds, and how many of them are
  // linked: one hold of m_mutex, no copy (the host's status asks every
  // frame).
  struct GlobalCounts {
    int32_t registered = 0;
    int32_t linked = 0;
  };
  GlobalCounts globalCounts() const KVR_EXCLUDES(m_mutex);
  // The seven lists in collection order (rifleButt, rifleBolt, pistol1,
  // pistol2, other, vest, global), copied under one hold of m_mutex.
  std::vector<std::vector<KestrabarVRDevice*>> snapshotAll() const KVR_EXCLUDES(m_mutex);
  // The first device of the first non-empty list in collection order.
  KestrabarVRDevice* firstDevice() const KVR_EXCLUDES(m_mutex);
  // Host assignment: appends the registered device `name` (found in the
  // global channel) unless the list holds it already; true when added.
  bool addNamedToChannel(int32_t channel, const char16_t* name) KVR_EXCLUDES(m_mutex);
  // Takes every occurrence of the device `name` out of the channel's list;
  // true when there was one.
  bool removeNamedFromChannel(int32_t channel, const char16_t* name) KVR_EXCLUDES(m_mutex);
  // Empties the channel's list; false for an id without a list.
  bool clearChannel(int32_t channel) KVR_EXCLUDES(m_mutex);
  // Replaces the whole assignment: empties the forced-device table and
  // fills each assignable channel k (id k + 2) with the registered devices
  // named in names[k], in order; unknown names are skipped.
  using ChannelNames = std::array<std::vector<std::u16string>, kAssignableChannels>;
  void replaceAssignment(const ChannelNames& names) KVR_EXCLUDES(m_mutex);
  // What GetDevices hands the host: the collection of the seven lists, as an
  // opaque address that stays valid for good.
  const void* deviceCollection() const { return &m_channels; }
  // The fill slot of an order entry that is no assignable channel.
  static constexpr int32_t kNoFillSlot = -1;

  // ---- For tests, benchmarks and fuzz targets only -----------------------
  // No part of the library calls these: they set up lists and read state
  // that the library itself reaches through the operations above.

  // Whether the channel's list holds `device`.
  bool channelHolds(int32_t channel, const KestrabarVRDevice* device) const KVR_EXCLUDES(m_mutex);
  // Appends `device` to the channel's list (a list may hold it twice).
  void placeInChannel(int32_t channel, KestrabarVRDevice* device) KVR_EXCLUDES(m_mutex);
  // Replaces the channel's list with `devices`.
  void replaceChannel(int32_t channel, std::vector<KestrabarVRDevice*> devices)
      KVR_EXCLUDES(m_mutex);
  // A copy of the forced-device table.
  std::vector<ForcedDevice> forcedDevices() const KVR_EXCLUDES(m_mutex);
  // The channel that fill slot `slot` (0..5) fills, or kNoFillSlot.
  int32_t fillSlot(size_t slot) const { return m_fill_slots[slot]; }

  // ---- State the other layers read and set -----------------------------
  bool running() const { return m_running.load(); }
  // SetActive(false): the manager thread runs no discovery pass of its own.
  bool paused() const { return m_paused.load(); }
  void setPaused(bool paused) { m_paused = paused; }
  // Whether discovery fills the assignable channels by itself; any host or
  // file assignment turns it off.
  bool autoFilling() const { return m_auto_filling.load(); }
  void setAutoFilling(bool enabled) { m_auto_filling = enabled; }
  // The battery level of the device the battery walk read last.
  uint8_t batteryLevel() const { return m_battery_level.load(); }
  // The error of the last radio search, 0 when it found a radio: what the
  // host's status reports as no radio or no Bluetooth service.
  uint32_t radioError() const { return m_discovery.radioError(); }
  // What the manager was built with, fixed for its life.
  const ChannelOrder& channelOrder() const { return m_channel_order; }
  const ChannelGroups& forcedGroups() const { return m_forced_groups; }
  // When the last command packet went out (the scaled clock's ns), and how
  // long discovery keeps away after one; the manager thread's period.
  int64_t lastCommandTime() const { return m_last_command_time.load(); }
  int32_t quietTimeMs() const { return m_quiet_time_ms; }
  int32_t searchPeriodS() const { return m_search_period_s; }

 private:
  // Tests reach the fields through tests/peers/bluetooth_manager_peer.h.
  friend struct test::BluetoothManagerPeer;

  // Fields, in declaration order.
  std::atomic<int64_t> m_last_command_time{0};
  int32_t m_quiet_time_ms = 1000;
  std::atomic<bool> m_paused{false};
  std::atomic<bool> m_auto_filling{true};
  std::atomic<bool> m_running{true};
  ChannelGroups m_forced_groups;  // fixed after construction
  std::atomic<uint8_t> m_battery_level{0};
  // The first two bytes of every command packet (protocol::commandPacket
  // builds the packets from the same constant) and the keep-alive packet.
  static constexpr std::array<uint8_t, 2> m_command_prefix = protocol::kCommandPrefix;
  static constexpr uint8_t m_ping_byte = protocol::kPingByte;
  int32_t m_search_period_s = 5;
  int32_t m_ping_period_s = 1;
  int32_t m_battery_period_s = 5;
  ChannelOrder m_channel_order{};  // fixed after construction
  std::thread m_thread;

  // The radio handles, the pass gate and the one-off passes.
  Discovery m_discovery{*this};
  // Whether the manager thread's socket start-up left the library acquired,
  // so teardown releases it once.
  std::atomic<bool> m_sockets_started{false};
  // Whether the keep-alive and battery threads run; the manager thread's.
  bool m_ping_started = false;
  bool m_battery_started = false;
  // How many of this manager's threads (manager, keep-alive, battery) are
  // alive: counted before each start, uncounted as the body's last step.
  std::atomic<int> m_workers_alive{0};

  mutable Mutex m_mutex;

  // The list of a channel id, null for an id without one. The pointer is
  // used only while m_mutex is held.
  ChannelList* channelListById(int32_t id) KVR_REQUIRES(m_mutex);
  const ChannelList* channelListById(int32_t id) const KVR_REQUIRES(m_mutex);
  // The record of this name that this manager made, or a new one.
  KestrabarVRDevice* recordNamed(const char16_t* name) KVR_REQUIRES(m_mutex);
  // The first device of `list` whose name equals `name` unit for unit
  // (case-sensitive, over at most a record's units), or null. `list` is one
  // of this manager's, so the caller holds m_mutex.
  static KestrabarVRDevice* findByName(const ChannelList& list, const char16_t* name);

  // The host's collection of the seven lists; fixed after construction and
  // never read by the library itself, which walks the lists by id.
  std::vector<ChannelList*> m_channels;
  ChannelList m_rifle_butt KVR_GUARDED_BY(m_mutex);
  ChannelList m_rifle_bolt KVR_GUARDED_BY(m_mutex);
  ChannelList m_pistol1 KVR_GUARDED_BY(m_mutex);
  ChannelList m_pistol2 KVR_GUARDED_BY(m_mutex);
  ChannelList m_other KVR_GUARDED_BY(m_mutex);
  ChannelList m_vest KVR_GUARDED_BY(m_mutex);
  ChannelList m_global_channel KVR_GUARDED_BY(m_mutex);
  std::vector<ForcedDevice> m_forced_devices KVR_GUARDED_BY(m_mutex);
  // The channel id each slot of the channel order fills (kNoFillSlot for an
  // order entry that is no assignable channel); fixed after construction.
  std::array<int32_t, kAssignableChannels> m_fill_slots{};
  // Every record this manager made, whichever lists hold it now.
  ChannelList m_records KVR_GUARDED_BY(m_mutex);
};

// The seven lists in collection order: the six assignable channels by id,
// then the global channel.
inline constexpr std::array<int32_t, kAssignableChannels + 1> kCollectionOrder = {
    kChannelRifleButt, kChannelRifleBolt, kChannelPistol1, kChannelPistol2,
    kChannelOther,     kChannelVest,      kChannelGlobal};

// Name prefix of the system's devices, trailing space included.
inline constexpr char16_t kDeviceNamePrefix[] = u"KestrabarVR ";
constexpr int kDeviceNamePrefixUnits = 12;

}  // namespace kvr
