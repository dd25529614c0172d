// Radio enumeration, paired-device search and authentication over the
// simulated radios.
#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/bluetooth.h"
#include "platform/sim/sim_state.h"

namespace kvr::platform {

struct BtRadioFind {
  int next;   // index of the next radio to hand out
  int count;  // radios present when the enumeration was opened
};

struct BtDeviceSearch {
  std::vector<BtDeviceInfo> found;
  size_t next = 0;
};

namespace {

thread_local uint32_t t_last_error = 0;

BtDeviceInfo infoOf(const sim::Device& device) {
  BtDeviceInfo info;
  info.address = device.address;
  utf16CopyLimited(info.name, device.name.c_str(), kBtNameUnits);
  info.connected = device.reachable;
  info.authenticated = device.authenticated;
  info.remembered = true;
  return info;
}

// A device is returned when it has any of the properties the search asks for.
bool matches(const BtSearchParams& params, const BtDeviceInfo& info) {
  return (params.return_authenticated && info.authenticated) ||
         (params.return_remembered && info.remembered) ||
         (params.return_connected && info.connected);
}

}  // namespace

BtRadioFind* btFindFirstRadio(BtRadio** radio) {
  sim::State& s = sim::state();
  int count = 0;
  {
    MutexLock lock(s.mutex);
    count = s.radio_count;
  }
  if (count <= 0) {
    if (radio != nullptr) *radio = nullptr;
    t_last_error = kBtErrorNoMoreItems;
    return nullptr;
  }
  auto* find = new BtRadioFind{1, count};
  MutexLock lock(s.mutex);
  ++s.open_radio_finds;
  if (radio != nullptr) {
    *radio = &s.radios[0];
    ++s.open_radios;
  }
  return find;
}

bool btFindNextRadio(BtRadioFind* find, BtRadio** radio) {
  if (find == nullptr || find->next >= find->count) {
    t_last_error = kBtErrorNoMoreItems;
    return false;
  }
  sim::State& s = sim::state();
  if (radio != nullptr) {
    *radio = &s.radios[find->next];
    MutexLock lock(s.mutex);
    ++s.open_radios;
  }
  ++find->next;
  return true;
}

void btFindRadioClose(BtRadioFind* find) {
  if (find == nullptr) return;
  delete find;
  sim::State& s = sim::state();
  MutexLock lock(s.mutex);
  --s.open_radio_finds;
}

// Radio handles belong to the simulator and live for the whole process; only
// how many are handed out and not closed is counted.
void btCloseRadio(BtRadio* radio) {
  if (radio == nullptr) return;
  sim::State& s = sim::state();
  MutexLock lock(s.mutex);
  --s.open_radios;
}

BtDeviceSearch* btFindFirstDevice(const BtSearchParams& params, BtDeviceInfo* info) {
  sim::State& s = sim::state();
  // Owned until it is handed out, so a failed allocation below frees it.
  auto search = std::make_unique<BtDeviceSearch>();
  {
    MutexLock lock(s.mutex);
    for (const sim::Device* device : s.devices) {
      if (device->radio >= s.radio_count) continue;
      if (params.radio != nullptr && params.radio->index != device->radio) continue;
      BtDeviceInfo found = infoOf(*device);
      if (matches(params, found)) search->found.push_back(found);
    }
  }
  if (search->found.empty() || info == nullptr) {
    t_last_error = kBtErrorNoMoreItems;
    return nullptr;
  }
  *info = search->found[0];
  search->next = 1;
  MutexLock lock(s.mutex);
  ++s.open_device_searches;
  return search.release();
}

bool btFindNextDevice(BtDeviceSearch* search, BtDeviceInfo* info) {
  if (search == nullptr || info == nullptr || search->next >= search->found.size()) {
    t_last_error = kBtErrorNoMoreItems;
    return false;
  }
  *info = search->found[search->next++];
  return true;
}

void btFindDeviceClose(BtDeviceSearch* search) {
  if (search == nullptr) return;
  delete search;
  sim::State& s = sim::state();
  MutexLock lock(s.mutex);
  --s.open_device_searches;
}

// A device that is switched on accepts the request and is paired from then on.
void btAuthenticateDevice(BtRadio* /*radio*/, BtDeviceInfo* info) {
  if (info == nullptr) return;
  sim::State& s = sim::state();
  MutexLock lock(s.mutex);
  sim::Device* device = sim::findDeviceByAddress(s, info->address);
  if (device == nullptr || !device->reachable) return;
  device->authenticated = true;
  info->authenticated = true;
}

uint32_t btLastError() { return t_last_error; }

BtFailureInfo btDescribeFailure(uint32_t code) {
  if (code == kBtErrorNoMoreItems) {
    return {BtFailure::kNoRadio, "No simulated radio: KestrabarSimSetRadioCount gives the radios"};
  }
  return {BtFailure::kNoService, "The simulated Bluetooth service failed"};
}

}  // namespace kvr::platform
