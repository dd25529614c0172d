// Shared state of the simulated radio: radios, paired devices and the links
// the library has opened to them. One mutex guards everything; it is never
// held across a blocking call (operations on the device end of a link are
// non-blocking). The state is allocated once and never freed, so detached
// threads may use it while the process exits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "platform/bluetooth.h"

namespace kvr::platform {

// A simulated radio handle: one per possible radio, never freed.
struct BtRadio {
  int index;
};

}  // namespace kvr::platform

namespace kvr::sim {

constexpr int kMaxRadios = 8;
// Device id i has the address kFirstAddress + i.
constexpr uint64_t kFirstAddress = 0x0000A0B0C000ULL;
// The longest device name, in UTF-16 units (the terminator makes 248).
constexpr size_t kMaxNameUnits = platform::kBtNameUnits - 1;
// Battery bytes go out once per this many milliseconds of the library's clock.
constexpr int64_t kBatteryPeriodMs = 5000;
// Writes nobody takes are dropped oldest first beyond this many per device,
// so a long simulated session cannot grow without bound.
constexpr size_t kMaxQueuedWrites = 16384;

struct Device {
  int id = 0;
  int radio = 0;
  uint64_t address = 0;
  std::u16string name;
  bool reachable = true;
  bool authenticated = true;
  int battery = -1;  // -1: silent
  bool has_firmware = false;
  std::string firmware;
  int link_count = 0;
  std::deque<std::vector<uint8_t>> writes;  // library send calls not yet taken
};

// One simulated socket. The library holds one end of a socketpair as its
// socket handle; the simulator plays the device on the other end.
struct Link {
  int device_fd = -1;     // the device's end; -1 once the device has cut the link
  int device = -1;        // device id once connected
  uint64_t sequence = 0;  // connection order, newest wins as the current link
  bool shut = false;      // the library has shut its end down
  uint64_t writes = 0;    // library send calls the device received on this link
};

struct State {
  Mutex mutex;
  std::condition_variable_any written;  // a write was queued (waits use `mutex`)
  platform::BtRadio radios[kMaxRadios];
  int radio_count KVR_GUARDED_BY(mutex) = 1;
  std::vector<Device*> devices KVR_GUARDED_BY(mutex);
  std::unordered_map<int, Link> links KVR_GUARDED_BY(mutex);  // by the library's fd
  uint64_t next_sequence KVR_GUARDED_BY(mutex) = 0;
  bool battery_worker_started KVR_GUARDED_BY(mutex) = false;
  // Socket library releases, and the library's sockets still open at the
  // latest one.
  int cleanups KVR_GUARDED_BY(mutex) = 0;
  size_t links_open_at_cleanup KVR_GUARDED_BY(mutex) = 0;
  // Radio enumerations, radio handles and device searches handed out and
  // not closed yet.
  int open_radio_finds KVR_GUARDED_BY(mutex) = 0;
  int open_radios KVR_GUARDED_BY(mutex) = 0;
  int open_device_searches KVR_GUARDED_BY(mutex) = 0;
};

// The one simulator state, created on first use and never destroyed.
State& state();

Device* findDevice(State& s, int id) KVR_REQUIRES(s.mutex);
Device* findDeviceByAddress(State& s, uint64_t address) KVR_REQUIRES(s.mutex);

// The device's newest open link, or null when it is not linked.
const Link* currentLink(State& s, const Device& device) KVR_REQUIRES(s.mutex);
// Device end of the device's newest open link, or -1 when it is not linked.
int currentDeviceFd(State& s, const Device& device) KVR_REQUIRES(s.mutex);

// Writes bytes on a device end without blocking. True when all were taken.
bool writeDeviceEnd(int device_fd, const void* bytes, size_t length);
// Discards whatever the library has sent to a device end, without blocking.
void drainDeviceEnd(int device_fd);

// The device drops every open link: the library's sends then fail and its
// receives end.
void cutLinks(State& s, const Device& device) KVR_REQUIRES(s.mutex);

// Queues one library send call for the test driver and lets the device react
// to it (firmware answers).
void deviceReceived(State& s, Device& device, int device_fd, const uint8_t* bytes, size_t length)
    KVR_REQUIRES(s.mutex);

// Copies the oldest queued write into `buffer` and removes it from the queue;
// the caller holds the state's mutex and has seen the queue non-empty.
// Returns its length, or -2 when it does not fit (it stays queued).
int takeFrontWrite(Device& device, unsigned char* buffer, int capacity);

// Runs `body`, turning any exception into `on_error`: no exception leaves a
// control export.
template <typename Body>
int guarded(int on_error, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_error;
  }
}

// Starts the battery worker once (detached; it runs for the process's life).
void startBatteryWorker(State& s) KVR_REQUIRES(s.mutex);

}  // namespace kvr::sim
