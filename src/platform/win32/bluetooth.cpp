// Radio and paired-device enumeration and the authentication request on the
// Windows Bluetooth API (bthprops.cpl).
//
// bthprops.cpl is not a KnownDLL, so a static import would make the loader
// look for it in the game's folder first (a planted copy would be loaded),
// and where it is missing the whole DLL would fail to load. It is loaded
// instead at the first use, from the system folder only; without it every
// call fails with the load's error code (radio search logs it) and the rest
// of the library, the companion link included, works as before.
#include "platform/bluetooth.h"

// Winsock must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <bluetoothapis.h>
// clang-format on

#include <cstring>

namespace kvr::platform {

namespace {

static_assert(sizeof(BLUETOOTH_FIND_RADIO_PARAMS) == kBtFindRadioParamsSize);
static_assert(sizeof(BLUETOOTH_DEVICE_INFO::szName) / sizeof(WCHAR) == kBtNameUnits);
static_assert(sizeof(WCHAR) == sizeof(char16_t));

// Error code of the last failed call, kept apart from GetLastError, which any
// later call (logging included) may change.
thread_local uint32_t t_last_error = 0;

void noteError() { t_last_error = GetLastError(); }

// The functions of bthprops.cpl that the library calls.
struct BthProps {
  decltype(&BluetoothFindFirstRadio) find_first_radio = nullptr;
  decltype(&BluetoothFindNextRadio) find_next_radio = nullptr;
  decltype(&BluetoothFindRadioClose) find_radio_close = nullptr;
  decltype(&BluetoothFindFirstDevice) find_first_device = nullptr;
  decltype(&BluetoothFindNextDevice) find_next_device = nullptr;
  decltype(&BluetoothFindDeviceClose) find_device_close = nullptr;
  decltype(&BluetoothAuthenticateDeviceEx) authenticate_device = nullptr;
  DWORD load_error = ERROR_SUCCESS;  // why the functions are missing
  bool loaded() const { return load_error == ERROR_SUCCESS; }
};

template <typename Function>
bool resolve(HMODULE module, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return slot != nullptr;
}

// Loaded once, by the first caller (a magic static), and never unloaded.
const BthProps& bthProps() {
  static const BthProps api = [] {
    BthProps loaded;
    HMODULE module = LoadLibraryExW(L"bthprops.cpl", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      loaded.load_error = GetLastError();
      return loaded;
    }
    const bool complete =
        resolve(module, "BluetoothFindFirstRadio", loaded.find_first_radio) &&
        resolve(module, "BluetoothFindNextRadio", loaded.find_next_radio) &&
        resolve(module, "BluetoothFindRadioClose", loaded.find_radio_close) &&
        resolve(module, "BluetoothFindFirstDevice", loaded.find_first_device) &&
        resolve(module, "BluetoothFindNextDevice", loaded.find_next_device) &&
        resolve(module, "BluetoothFindDeviceClose", loaded.find_device_close) &&
        resolve(module, "BluetoothAuthenticateDeviceEx", loaded.authenticate_device);
    if (!complete) {
      BthProps none;
      none.load_error = ERROR_PROC_NOT_FOUND;
      return none;
    }
    return loaded;
  }();
  return api;
}

// The Bluetooth API, or null with the load's error noted.
const BthProps* api() {
  const BthProps& props = bthProps();
  if (props.loaded()) return &props;
  t_last_error = props.load_error;
  return nullptr;
}

HANDLE toHandle(BtRadio* radio) { return reinterpret_cast<HANDLE>(radio); }
BtRadio* fromHandle(HANDLE radio) { return reinterpret_cast<BtRadio*>(radio); }

void toInfo(const BLUETOOTH_DEVICE_INFO& in, BtDeviceInfo* out) {
  out->address = in.Address.ullLong & 0xFFFFFFFFFFFFull;
  std::memcpy(out->name, in.szName, sizeof out->name);
  out->name[kBtNameUnits - 1] = 0;
  out->connected = in.fConnected != FALSE;
  out->authenticated = in.fAuthenticated != FALSE;
  out->remembered = in.fRemembered != FALSE;
}

BLUETOOTH_DEVICE_INFO fromInfo(const BtDeviceInfo& in) {
  BLUETOOTH_DEVICE_INFO out{};
  out.dwSize = sizeof out;
  out.Address.ullLong = in.address;
  std::memcpy(out.szName, in.name, sizeof out.szName);
  out.szName[kBtNameUnits - 1] = 0;
  out.fConnected = in.connected ? TRUE : FALSE;
  out.fAuthenticated = in.authenticated ? TRUE : FALSE;
  out.fRemembered = in.remembered ? TRUE : FALSE;
  return out;
}

BLUETOOTH_DEVICE_INFO emptyRecord() {
  BLUETOOTH_DEVICE_INFO record{};
  record.dwSize = sizeof record;
  return record;
}

}  // namespace

BtRadioFind* btFindFirstRadio(BtRadio** radio) {
  BLUETOOTH_FIND_RADIO_PARAMS params{};
  params.dwSize = sizeof params;
  HANDLE first = nullptr;
  *radio = nullptr;
  const BthProps* bt = api();
  if (bt == nullptr) return nullptr;
  HBLUETOOTH_RADIO_FIND find = bt->find_first_radio(&params, &first);
  if (find == nullptr) {
    noteError();
    return nullptr;
  }
  *radio = fromHandle(first);
  return reinterpret_cast<BtRadioFind*>(find);
}

bool btFindNextRadio(BtRadioFind* find, BtRadio** radio) {
  const BthProps* bt = find != nullptr ? api() : nullptr;
  if (bt == nullptr) return false;
  HANDLE next = nullptr;
  if (!bt->find_next_radio(reinterpret_cast<HBLUETOOTH_RADIO_FIND>(find), &next)) {
    noteError();
    return false;
  }
  *radio = fromHandle(next);
  return true;
}

void btFindRadioClose(BtRadioFind* find) {
  const BthProps* bt = find != nullptr ? api() : nullptr;
  if (bt != nullptr) bt->find_radio_close(reinterpret_cast<HBLUETOOTH_RADIO_FIND>(find));
}

void btCloseRadio(BtRadio* radio) {
  if (radio != nullptr) CloseHandle(toHandle(radio));
}

BtDeviceSearch* btFindFirstDevice(const BtSearchParams& params, BtDeviceInfo* info) {
  const BthProps* bt = api();
  if (bt == nullptr) return nullptr;
  BLUETOOTH_DEVICE_SEARCH_PARAMS search{};
  search.dwSize = sizeof search;
  search.fReturnAuthenticated = params.return_authenticated ? TRUE : FALSE;
  search.fReturnRemembered = params.return_remembered ? TRUE : FALSE;
  search.fReturnUnknown = params.return_unknown ? TRUE : FALSE;
  search.fReturnConnected = params.return_connected ? TRUE : FALSE;
  search.fIssueInquiry = params.issue_inquiry ? TRUE : FALSE;
  search.cTimeoutMultiplier = static_cast<UCHAR>(params.timeout_multiplier);
  search.hRadio = toHandle(params.radio);
  BLUETOOTH_DEVICE_INFO record = emptyRecord();
  HBLUETOOTH_DEVICE_FIND found = bt->find_first_device(&search, &record);
  if (found == nullptr) {
    noteError();
    return nullptr;
  }
  toInfo(record, info);
  return reinterpret_cast<BtDeviceSearch*>(found);
}

bool btFindNextDevice(BtDeviceSearch* search, BtDeviceInfo* info) {
  const BthProps* bt = search != nullptr ? api() : nullptr;
  if (bt == nullptr) return false;
  BLUETOOTH_DEVICE_INFO record = emptyRecord();
  if (!bt->find_next_device(reinterpret_cast<HBLUETOOTH_DEVICE_FIND>(search), &record)) {
    noteError();
    return false;
  }
  toInfo(record, info);
  return true;
}

void btFindDeviceClose(BtDeviceSearch* search) {
  const BthProps* bt = search != nullptr ? api() : nullptr;
  if (bt != nullptr) bt->find_device_close(reinterpret_cast<HBLUETOOTH_DEVICE_FIND>(search));
}

void btAuthenticateDevice(BtRadio* radio, BtDeviceInfo* info) {
  const BthProps* bt = info != nullptr ? api() : nullptr;
  if (bt == nullptr) return;
  BLUETOOTH_DEVICE_INFO record = fromInfo(*info);
  // No window, no out-of-band data; the result is not used by the caller.
  bt->authenticate_device(nullptr, toHandle(radio), &record, nullptr, MITMProtectionNotRequired);
  toInfo(record, info);
}

uint32_t btLastError() { return t_last_error; }

BtFailureInfo btDescribeFailure(uint32_t code) {
  switch (code) {
    case ERROR_NO_MORE_ITEMS:
      return {BtFailure::kNoRadio,
              "No Bluetooth radio: plug in an adapter or switch Bluetooth on in the system's "
              "settings"};
    case ERROR_SERVICE_NOT_ACTIVE:
      return {BtFailure::kNoService,
              "The Bluetooth Support Service is not running: start it in the system's services"};
    case ERROR_MOD_NOT_FOUND:
    case ERROR_PROC_NOT_FOUND:
      return {BtFailure::kNoService,
              "The system's Bluetooth API (bthprops.cpl) cannot be loaded: this Windows has no "
              "Bluetooth support installed"};
    case ERROR_CALL_NOT_IMPLEMENTED:
      return {BtFailure::kNoService, "This system has no Bluetooth stack (as under Wine)"};
    default:
      return {BtFailure::kNoService,
              "The system's Bluetooth service cannot be reached: check the Bluetooth Support "
              "Service"};
  }
}

}  // namespace kvr::platform
