// BlueZ's object tree read over the system bus (sd-bus), shared by the radio
// and device operations. Every call opens its own bus connection, so callers
// on different threads never share an sd-bus object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::platform::bluez {

// One adapter or device object of org.bluez, with the properties we use.
struct BluezObject {
  std::string path;
  bool is_adapter = false;
  bool is_device = false;
  // Device1 properties (absent ones keep these values); an adapter's
  // Address and Name are read into the same fields.
  std::string name;
  std::string address;
  std::string adapter;
  bool paired = false;
  bool connected = false;
  // Adapter1's Powered; an adapter that does not say is taken as on.
  bool powered = true;
};

// Longest wait of one D-Bus exchange, connection set-up included.
constexpr uint64_t kQueryTimeoutUs = 5'000'000;
// A pairing request may wait for the user to confirm on the device or in the
// desktop's agent.
constexpr uint64_t kPairTimeoutUs = 15'000'000;

// Reads every adapter and device object, sorted by object path.
// Returns 0, or a positive errno value when the bus or BlueZ failed.
int readObjects(std::vector<BluezObject>* objects);

// Calls org.bluez.Device1.Pair on `device_path`. Returns 0 or a positive
// errno value (a D-Bus error name maps to the errno sd-bus gives it).
int pairDevice(const std::string& device_path);

// Parses "AA:BB:CC:DD:EE:FF" into 0xAABBCCDDEEFF; false when malformed.
bool parseAddress(const std::string& text, uint64_t* address);

}  // namespace kvr::platform::bluez
