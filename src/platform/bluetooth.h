// Radio and paired-device enumeration, and the authentication request.
// Exactly one backend (win32, bluez or sim) defines these functions in each
// library target; the core never sees the operating system's own types.
#pragma once

#include <cstdint>

#include "platform/errors.h"
#include "protocol/channel_model.h"

namespace kvr::platform {

// Opaque handles owned by the backend. Null means "none".
struct BtRadio;
struct BtRadioFind;
struct BtDeviceSearch;

// Capacity of a device name in UTF-16 units, terminator included.
constexpr int kBtNameUnits = kDeviceNameUnits;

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

// Every call below may come from any library thread; the caller holds no
// lock of the library (these are system calls). Unless said otherwise they
// never block longer than one exchange with the system's Bluetooth service:
// win32 the Bluetooth API's own call (no inquiry is asked for, so it answers
// from the list of paired devices); bluez one D-Bus exchange, at most
// bluez::kQueryTimeoutUs (5 s); sim at once. A failure sets btLastError()
// for this thread; kBtErrorNoMoreItems (platform/errors.h) means "nothing
// (more) found" on every backend.

// Opens the radio enumeration; on success *radio is the first radio.
// Returns null on failure (kBtErrorNoMoreItems: no
// radio; bluez also ENETDOWN for every adapter off and an errno value for a
// bus or service that cannot be reached).
BtRadioFind* btFindFirstRadio(BtRadio** radio);
// Moves to the next radio; false when none is left. bluez and sim answer
// from what the enumeration read when it was opened; win32 makes one call.
bool btFindNextRadio(BtRadioFind* find, BtRadio** radio);
// Release their handle; null is ignored. Never block, never fail.
void btFindRadioClose(BtRadioFind* find);
void btCloseRadio(BtRadio* radio);

// Starts a device search and writes the first device into *info.
// Returns null when no device matches (kBtErrorNoMoreItems) or on failure
// (the system's code in btLastError()).
BtDeviceSearch* btFindFirstDevice(const BtSearchParams& params, BtDeviceInfo* info);
// Writes the next device into *info; false when none is left. bluez and sim
// answer from what the search read when it started; win32 makes one call.
bool btFindNextDevice(BtDeviceSearch* search, BtDeviceInfo* info);
// Releases the search; null is ignored. Never blocks, never fails.
void btFindDeviceClose(BtDeviceSearch* search);

// Asks the system to authenticate the device (no window, no out-of-band
// data, no MITM protection). The result is not reported (a failure only
// sets btLastError()); *info may be updated. The one call that may wait for
// a person: win32 as long as the system's pairing takes, bluez at most
// bluez::kPairTimeoutUs (15 s, the user may have to confirm on the device
// or in the desktop's agent), sim at once. Called by connection only, on a
// discovery pass's thread.
void btAuthenticateDevice(BtRadio* radio, BtDeviceInfo* info);

// Error code of the last failed call on this thread; never blocks.
uint32_t btLastError();

// What the error of a failed radio search (btFindFirstRadio) means for a
// player: no radio (or every radio off), or no reachable Bluetooth service.
enum class BtFailure { kNoRadio, kNoService };
struct BtFailureInfo {
  BtFailure kind;
  const char* reason;  // one line, static: what is wrong and what to do
};
// Pure: no call into the system, safe from any thread at any time, with any
// lock held.
BtFailureInfo btDescribeFailure(uint32_t code);

}  // namespace kvr::platform
