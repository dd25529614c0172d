// Radios and paired devices from BlueZ: radios are the powered
// org.bluez.Adapter1 objects in object-path order, a device search lists the org.bluez.Device1
// objects of one adapter (or of all of them) that the search asks for.
#include "platform/bluetooth.h"

#include <cerrno>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/bluez/bluez_bus.h"
#include "platform/bluez/bluez_libs.h"

namespace kvr::platform {

struct BtRadio {
  std::string path;
};

struct BtRadioFind {
  std::vector<std::string> paths;
  size_t next = 0;
};

struct BtDeviceSearch {
  std::vector<BtDeviceInfo> devices;
  size_t next = 0;
};

namespace {

thread_local uint32_t t_last_error = 0;

void fail(uint32_t code) { t_last_error = code; }

// The radio search's error when adapters exist but every one is switched
// off: "network is down", as the kernel says for a connect from such a radio.
constexpr uint32_t kEveryAdapterOff = ENETDOWN;

// The adapter a device object belongs to: its Adapter property, or the
// parent of its object path when that property is missing.
std::string adapterOf(const bluez::BluezObject& device) {
  if (!device.adapter.empty()) return device.adapter;
  const size_t slash = device.path.rfind('/');
  return slash == std::string::npos ? std::string() : device.path.substr(0, slash);
}

bool wanted(const BtSearchParams& params, const bluez::BluezObject& device) {
  if (device.paired && (params.return_authenticated || params.return_remembered)) return true;
  if (device.connected && params.return_connected) return true;
  return !device.paired && params.return_unknown;
}

}  // namespace

BtRadioFind* btFindFirstRadio(BtRadio** radio) {
  if (radio != nullptr) *radio = nullptr;
  std::vector<bluez::BluezObject> objects;
  const int r = bluez::readObjects(&objects);
  if (r != 0) {
    fail(static_cast<uint32_t>(r));
    return nullptr;
  }
  auto* find = new BtRadioFind;
  bool any_adapter = false;
  // A switched-off adapter can neither reach a device nor be reached.
  for (const auto& object : objects) {
    if (!object.is_adapter) continue;
    any_adapter = true;
    if (object.powered) find->paths.push_back(object.path);
  }
  if (find->paths.empty()) {
    delete find;
    fail(any_adapter ? kEveryAdapterOff : kBtErrorNoMoreItems);
    return nullptr;
  }
  if (radio != nullptr) *radio = new BtRadio{find->paths[0]};
  find->next = 1;
  return find;
}

bool btFindNextRadio(BtRadioFind* find, BtRadio** radio) {
  if (find == nullptr || radio == nullptr || find->next >= find->paths.size()) {
    fail(kBtErrorNoMoreItems);
    return false;
  }
  *radio = new BtRadio{find->paths[find->next++]};
  return true;
}

void btFindRadioClose(BtRadioFind* find) { delete find; }

void btCloseRadio(BtRadio* radio) { delete radio; }

BtDeviceSearch* btFindFirstDevice(const BtSearchParams& params, BtDeviceInfo* info) {
  std::vector<bluez::BluezObject> objects;
  const int r = bluez::readObjects(&objects);
  if (r != 0) {
    fail(static_cast<uint32_t>(r));
    return nullptr;
  }
  auto* search = new BtDeviceSearch;
  for (const auto& object : objects) {
    if (!object.is_device || !wanted(params, object)) continue;
    if (params.radio != nullptr && adapterOf(object) != params.radio->path) continue;
    BtDeviceInfo device;
    // A device whose address BlueZ does not give in the usual form cannot be
    // linked; it is left out.
    if (!bluez::parseAddress(object.address, &device.address)) continue;
    utf16CopyLimited(device.name, fromUtf8(object.name.c_str()).c_str(), kBtNameUnits);
    device.connected = object.connected;
    device.authenticated = object.paired;
    device.remembered = object.paired;
    search->devices.push_back(device);
  }
  if (search->devices.empty() || info == nullptr) {
    delete search;
    fail(kBtErrorNoMoreItems);
    return nullptr;
  }
  *info = search->devices[0];
  search->next = 1;
  return search;
}

bool btFindNextDevice(BtDeviceSearch* search, BtDeviceInfo* info) {
  if (search == nullptr || info == nullptr || search->next >= search->devices.size()) {
    fail(kBtErrorNoMoreItems);
    return false;
  }
  *info = search->devices[search->next++];
  return true;
}

void btFindDeviceClose(BtDeviceSearch* search) { delete search; }

void btAuthenticateDevice(BtRadio* radio, BtDeviceInfo* info) {
  if (info == nullptr) return;
  std::vector<bluez::BluezObject> objects;
  int r = bluez::readObjects(&objects);
  if (r != 0) {
    fail(static_cast<uint32_t>(r));
    return;
  }
  for (const auto& object : objects) {
    uint64_t address = 0;
    if (!object.is_device || !bluez::parseAddress(object.address, &address)) continue;
    if (address != info->address) continue;
    if (radio != nullptr && adapterOf(object) != radio->path) continue;
    r = bluez::pairDevice(object.path);
    if (r != 0) {
      fail(static_cast<uint32_t>(r));
    } else {
      info->authenticated = true;
      info->remembered = true;
    }
    return;
  }
  fail(ENODEV);
}

uint32_t btLastError() { return t_last_error; }

BtFailureInfo btDescribeFailure(uint32_t code) {
  switch (code) {
    case kBtErrorNoMoreItems:
      return {BtFailure::kNoRadio,
              "No Bluetooth adapter: plug one in or switch it on (bluetoothctl list, bluetoothctl "
              "power on)"};
    case kEveryAdapterOff:
      return {BtFailure::kNoRadio,
              "The Bluetooth adapter is switched off: switch it on (bluetoothctl power on)"};
    case ENOENT:
      return {BtFailure::kNoService,
              "The system bus is not running (nothing at /run/dbus/system_bus_socket): start "
              "D-Bus"};
    case EHOSTUNREACH:
      return {BtFailure::kNoService,
              "The Bluetooth service is not running: install bluez and start the bluetooth "
              "service (systemctl start bluetooth)"};
    case bluez::kErrorLibraryMissing:
      return {BtFailure::kNoService, bluez::missingReason()};
    case EACCES:
    case EPERM:
      return {BtFailure::kNoService,
              "The Bluetooth service refused this user: check the D-Bus policy of bluetoothd"};
    default:
      return {BtFailure::kNoService,
              "The Bluetooth service cannot be reached: check that bluetoothd runs"};
  }
}

}  // namespace kvr::platform
