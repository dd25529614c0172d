#include "diagnosis.h"

#include <cstdlib>

namespace kestrabar {

namespace {

struct ErrorReason {
  int code;
  const char* reason;
};

// Errors of the radio search: errno values from BlueZ over the system bus on
// Linux, GetLastError values on Windows.
#if defined(_WIN32)
const ErrorReason kRadioErrors[] = {
    {259, "no Bluetooth radio was found (error 259); plug in or switch on a Bluetooth adapter"},
    {120,
     "this system has no Bluetooth stack (error 120, as under Wine); run on a Windows machine "
     "with a Bluetooth adapter"},
    {1062,
     "the Bluetooth Support Service is not running (error 1062); start it in the system's "
     "services"},
};
#else
const ErrorReason kRadioErrors[] = {
    {259,
     "BlueZ knows no Bluetooth adapter (error 259); plug in or switch on an adapter "
     "('bluetoothctl list' shows them)"},
    {2,
     "the D-Bus system bus cannot be reached (error 2: no bus socket where "
     "DBUS_SYSTEM_BUS_ADDRESS or /run/dbus/system_bus_socket says); start D-Bus "
     "(systemctl start dbus)"},
    {111,
     "the D-Bus system bus refuses connections (error 111); start D-Bus (systemctl start dbus)"},
    {113,
     "BlueZ is not running: nothing answers for org.bluez on the system bus (error 113); start "
     "bluetoothd (systemctl start bluetooth; Debian package bluez)"},
    {13,
     "the system bus does not let this user talk to BlueZ (error 13); check the D-Bus policy "
     "for org.bluez"},
    {110, "BlueZ did not answer within 5 s (error 110); see 'systemctl status bluetooth'"},
};
#endif

// The number of the last line that begins with `prefix`, or -1.
int lastErrorNumber(const std::string& log, const std::string& prefix) {
  const size_t at = log.rfind(prefix);
  if (at == std::string::npos) return -1;
  return std::atoi(log.c_str() + at + prefix.size());
}

}  // namespace

std::string noDeviceReason(const std::string& log) {
  auto has = [&log](const char* text) { return log.find(text) != std::string::npos; };
  const std::string tail = " (without hardware, try: kestrabar --simulate 3 ...)";
  if (has("Dependencies init failed") || has("Could not find dependencies")) {
    return "no device: the system's Bluetooth socket support could not be started" + tail;
  }
  if (has("not authentificated")) {
    return "no device: a KestrabarVR device is paired but not authenticated; pair it again in "
           "the system's Bluetooth settings" +
           tail;
  }
  if (has("error during socket connection to") || has("Error during")) {
    return "no device: a KestrabarVR device is paired but does not accept a connection; switch "
           "it on and bring it within range" +
           tail;
  }
  const int radio = lastErrorNumber(log, "Bluetooth : Radio research failed with error: ");
  if (radio >= 0) {
    for (const ErrorReason& known : kRadioErrors) {
      if (known.code == radio) return std::string("no device: ") + known.reason + tail;
    }
    return "no device: the search for a Bluetooth radio failed with error " +
           std::to_string(radio) + tail;
  }
  return "no device: no paired device's name begins with \"KestrabarVR \"; pair the device in "
         "the system's Bluetooth settings first" +
         tail;
}

}  // namespace kestrabar
