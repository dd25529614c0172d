// Radio and paired-device enumeration, and the authentication request.
// Exactly one backend (win32, bluez or sim) defines these functions in each
// library target; the core never sees the operating system's own types.
#pragma once

#include <cstdint>

namespace kvr::platform {

// Opaque handles owned by the backend. Null means "none".
struct BtRadio;
struct BtRadioFind;
struct BtDeviceSearch;

// Capacity of a device name in UTF-16 units, terminator included.
constexpr int kBtNameUnits = 248;

// One device as the device search reports it.
struct BtDeviceInfo {
  uint64_t address = 0;  // 48-bit Bluetooth address in the low bits
  char16_t name[kBtNameUnits] = {};
  bool connected = false;
  bool authenticated = false;
  bool remembered = false;
};

// What a device search returns.
struct BtSearchParams {
  bool return_authenticated = true;
  bool return_remembered = true;
  bool return_unknown = false;
  bool return_connected = true;
  bool issue_inquiry = false;
  int timeout_multiplier = 0;
  BtRadio* radio = nullptr;  // null searches every local radio
};

// Size of the radio-search parameter record, as the log reports it.
constexpr int kBtFindRadioParamsSize = 4;

// Opens the radio enumeration; on success *radio is the first radio.
// Returns null on failure (reason in btLastError()).
BtRadioFind* btFindFirstRadio(BtRadio** radio);
// Moves to the next radio; false when none is left.
bool btFindNextRadio(BtRadioFind* find, BtRadio** radio);
void btFindRadioClose(BtRadioFind* find);
void btCloseRadio(BtRadio* radio);

// Starts a device search and writes the first device into *info.
// Returns null when no device matches or on failure (reason in btLastError()).
BtDeviceSearch* btFindFirstDevice(const BtSearchParams& params, BtDeviceInfo* info);
// Writes the next device into *info; false when none is left.
bool btFindNextDevice(BtDeviceSearch* search, BtDeviceInfo* info);
void btFindDeviceClose(BtDeviceSearch* search);

// Asks the system to authenticate the device (no window, no out-of-band
// data, no MITM protection). The result is not reported; *info may be updated.
void btAuthenticateDevice(BtRadio* radio, BtDeviceInfo* info);

// Error code of the last failed call on this thread.
uint32_t btLastError();

// Error code meaning "no more items" (no radio, no paired device).
constexpr uint32_t kBtErrorNoMoreItems = 259;

// What the error of a failed radio search (btFindFirstRadio) means for a
// player: no radio (or every radio off), or no reachable Bluetooth service.
enum class BtFailure { kNoRadio, kNoService };
struct BtFailureInfo {
  BtFailure kind;
  const char* reason;  // one line, static: what is wrong and what to do
};
// Pure: no call into the system, safe from any thread at any time.
BtFailureInfo btDescribeFailure(uint32_t code);

}  // namespace kvr::platform
