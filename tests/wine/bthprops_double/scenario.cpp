/*
 * Turns scenario text into a Scenario value, one line at a time. loadScenario reads the whole file
 * into memory and hands it to parseScenario, which cuts off the keyword, has parseFields split the
 * rest into key=value pairs and a name, and checks the values with the small parse helpers. A line
 * that fails a check goes to the errors list and parsing goes on. Nothing is cached: each load
 * builds a new value, and the find functions return pointers into the one they are given.
 */
#include "scenario.h"

#include <windows.h>

#include <cstdlib>
#include <sstream>

namespace kvr::bthdouble {

namespace {

// The first call only measures. Lengths are passed explicitly, so no terminator is counted, and
// empty text returns early because MultiByteToWideChar fails on a zero length.
std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), units);
  return out;
}

// Twelve hex digits are 48 bits, the size of a Bluetooth address. The end check refuses text with
// anything left after the digits.
bool parseHex(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 16);
  return *end == '\0';
}

// A number too big for long comes back as LONG_MAX, so the upper limit refuses it too; the target
// is written only on success.
bool parseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || parsed < 0 || parsed > 1000000) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool parseFlag(const std::string& text, bool* value) {
  if (text != "0" && text != "1") return false;
  *value = text == "1";
  return true;
}

// One key=value field of a device line.
bool deviceField(const std::string& key, const std::string& value, Device* device) {
  if (key == "radio") return parseHex(value, &device->radio);
  if (key == "address") return parseHex(value, &device->address);
  if (key == "paired") return parseFlag(value, &device->paired);
  if (key == "remembered") return parseFlag(value, &device->remembered);
  if (key == "connected") return parseFlag(value, &device->connected);
  if (key == "link_reported") return parseFlag(value, &device->link_reported);
  if (key == "port") return parseInt(value, &device->port);
  if (key == "connect_ms") return parseInt(value, &device->connect_ms);
  if (key == "connect" && (value == "tcp" || value == "timeout")) {
    device->connect = value == "tcp" ? ConnectMode::kTcp : ConnectMode::kTimeout;
    return true;
  }
  if (key == "auth" && (value == "accept" || value == "refuse")) {
    device->auth = value == "accept" ? AuthMode::kAccept : AuthMode::kRefuse;
    return true;
  }
  return false;
}

// Splits "key=value key=value name=rest of line" into fields and the name.
bool parseFields(const std::string& rest, std::vector<std::pair<std::string, std::string>>* fields,
                 std::string* name) {
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    if (at >= rest.size()) break;
    const size_t equals = rest.find('=', at);
    if (equals == std::string::npos) return false;
    const std::string key = rest.substr(at, equals - at);
    // The name takes the rest of the line, spaces included, so it must be the last field:
    // "address=1A name=My Radio" gives the pair address, 1A and the name My Radio.
    if (key == "name") {
      *name = rest.substr(equals + 1);
      return true;
    }
    size_t end = rest.find(' ', equals);
    if (end == std::string::npos) end = rest.size();
    fields->emplace_back(key, rest.substr(equals + 1, end - equals - 1));
    at = end;
  }
  return true;
}

}  // namespace

Scenario parseScenario(const std::string& text) {
  Scenario scenario;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const std::string keyword = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::vector<std::pair<std::string, std::string>> fields;
    std::string name;
    // This result counts only for radio and device lines. For "radio_error 120" parseFields
    // returns false, as there is no '=', and the branch below replaces ok with parseInt's result.
    bool ok = parseFields(rest, &fields, &name);
    if (keyword == "service") {
      ok = rest == "refused";
      if (ok) scenario.radio_error = ERROR_SERVICE_NOT_ACTIVE;
    } else if (keyword == "radio_error") {
      ok = parseInt(rest, &scenario.radio_error);
    } else if (keyword == "socket_error") {
      ok = parseInt(rest, &scenario.socket_error);
    } else if (keyword == "radio" && ok) {
      Radio radio;
      radio.name = widen(name);
      for (const auto& [key, value] : fields) {
        ok = ok && key == "address" && parseHex(value, &radio.address);
      }
      if (ok) scenario.radios.push_back(radio);
    } else if (keyword == "device" && ok) {
      Device device;
      device.name = widen(name);
      for (const auto& [key, value] : fields) ok = ok && deviceField(key, value, &device);
      if (ok) scenario.devices.push_back(device);
    } else {
      ok = false;
    }
    if (!ok) scenario.errors.push_back(line);
  }
  return scenario;
}

Scenario loadScenario(const std::wstring& path) {
  // Without write sharing, the open fails while a writer has the file open; delete sharing lets it
  // be renamed or deleted during the read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Scenario none;
    none.errors.push_back("cannot open the scenario file");
    return none;
  }
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return parseScenario(text);
}

// The first match wins when an address is listed twice. The pointer is valid only while the
// scenario lives and its vector is unchanged.
const Radio* findRadio(const Scenario& scenario, uint64_t address) {
  for (const Radio& radio : scenario.radios) {
    if (radio.address == address) return &radio;
  }
  return nullptr;
}

const Device* findDevice(const Scenario& scenario, uint64_t address) {
  for (const Device& device : scenario.devices) {
    if (device.address == address) return &device;
  }
  return nullptr;
}

}  // namespace kvr::bthdouble
