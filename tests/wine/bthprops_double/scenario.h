// The world the Bluetooth double shows: radios, devices and their flags, read
// from a small text file that the test driver may rewrite while the program
// runs (it is read again at every search and connect).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::bthdouble {

struct Radio {
  uint64_t address = 0;
  std::wstring name;
};

enum class ConnectMode { kTcp, kTimeout };
enum class AuthMode { kAccept, kRefuse };

struct Device {
  uint64_t address = 0;
  uint64_t radio = 0;  // address of the radio the device is known to
  std::wstring name;
  bool paired = false;        // fAuthenticated
  bool remembered = false;    // fRemembered
  bool connected = false;     // fConnected while no link of ours is up
  bool link_reported = true;  // fConnected is set while a link of ours is up
  int port = 0;               // loopback TCP port of the device's emulator
  ConnectMode connect = ConnectMode::kTcp;
  int connect_ms = 0;  // how long a timed-out connect takes
  AuthMode auth = AuthMode::kAccept;
};

struct Scenario {
  int radio_error = 0;   // the radio search fails with this code
  int socket_error = 0;  // the RFCOMM socket cannot be made: this Winsock code
  std::vector<Radio> radios;
  std::vector<Device> devices;
  std::vector<std::string> errors;  // lines that could not be read
};

// Parses the text of a scenario file. Lines:
//   radio address=HEX name=TEXT
//   device radio=HEX address=HEX [paired=0|1] [remembered=0|1] [connected=0|1]
//          [link_reported=0|1] [port=N] [connect=tcp|timeout] [connect_ms=N]
//          [auth=accept|refuse] name=TEXT
//   service refused           the radio search fails with ERROR_SERVICE_NOT_ACTIVE
//   radio_error N             the radio search fails with N
//   socket_error N            RFCOMM sockets cannot be made (Winsock error N)
// A name runs to the end of its line; '#' starts a comment line.
Scenario parseScenario(const std::string& text);

// Reads and parses the file at `path` (UTF-8); an unreadable file gives an
// empty scenario with one error.
Scenario loadScenario(const std::wstring& path);

const Radio* findRadio(const Scenario& scenario, uint64_t address);
const Device* findDevice(const Scenario& scenario, uint64_t address);

}  // namespace kvr::bthdouble
