// Radio and paired-device enumeration and the authentication request on the
// Windows Bluetooth API (bthprops.cpl).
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
  HBLUETOOTH_RADIO_FIND find = BluetoothFindFirstRadio(&params, &first);
  if (find == nullptr) {
    noteError();
    *radio = nullptr;
    return nullptr;
  }
  *radio = fromHandle(first);
  return reinterpret_cast<BtRadioFind*>(find);
}

bool btFindNextRadio(BtRadioFind* find, BtRadio** radio) {
  if (find == nullptr) return false;
  HANDLE next = nullptr;
  if (!BluetoothFindNextRadio(reinterpret_cast<HBLUETOOTH_RADIO_FIND>(find), &next)) {
    noteError();
    return false;
  }
  *radio = fromHandle(next);
  return true;
}

void btFindRadioClose(BtRadioFind* find) {
  if (find != nullptr) BluetoothFindRadioClose(reinterpret_cast<HBLUETOOTH_RADIO_FIND>(find));
}

void btCloseRadio(BtRadio* radio) {
  if (radio != nullptr) CloseHandle(toHandle(radio));
}

BtDeviceSearch* btFindFirstDevice(const BtSearchParams& params, BtDeviceInfo* info) {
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
  HBLUETOOTH_DEVICE_FIND found = BluetoothFindFirstDevice(&search, &record);
  if (found == nullptr) {
    noteError();
    return nullptr;
  }
  toInfo(record, info);
  return reinterpret_cast<BtDeviceSearch*>(found);
}

bool btFindNextDevice(BtDeviceSearch* search, BtDeviceInfo* info) {
  if (search == nullptr) return false;
  BLUETOOTH_DEVICE_INFO record = emptyRecord();
  if (!BluetoothFindNextDevice(reinterpret_cast<HBLUETOOTH_DEVICE_FIND>(search), &record)) {
    noteError();
    return false;
  }
  toInfo(record, info);
  return true;
}

void btFindDeviceClose(BtDeviceSearch* search) {
  if (search != nullptr) BluetoothFindDeviceClose(reinterpret_cast<HBLUETOOTH_DEVICE_FIND>(search));
}

void btAuthenticateDevice(BtRadio* radio, BtDeviceInfo* info) {
  if (info == nullptr) return;
  BLUETOOTH_DEVICE_INFO record = fromInfo(*info);
  // No window, no out-of-band data; the result is not used by the caller.
  BluetoothAuthenticateDeviceEx(nullptr, toHandle(radio), &record, nullptr,
                                MITMProtectionNotRequired);
  toInfo(record, info);
}

uint32_t btLastError() { return t_last_error; }

}  // namespace kvr::platform
