#include "bluetooth/connection.h"

#include "base/events.h"
#include "log/log.h"
#include "platform/bluetooth.h"
#include "platform/sockets.h"
#include "protocol/protocol.h"

namespace kvr {

void Connection::connectDevice(platform::BtDeviceInfo info, KestrabarVRDevice* device,
                               platform::BtRadio* radio) {
  if (device == nullptr) return;
  const char16_t* name = device->name();

  if (!info.authenticated) {
    logWide(LogLevel::kInfo, u"Bluetooth : %s not authentificated.\n", name);
    // The outcome is not looked at; the attempt below runs either way.
    platform::btAuthenticateDevice(radio, &info);
  }

  if (!info.connected) {
    if (device->takeLink()) {
      logWide(LogLevel::kWarning, u"Bluetooth : %s detected disconnection.\n", name);
      reportLinkChange(device);
    }
  }

  if (device->linked()) {
    logWide(LogLevel::kInfo, u"Bluetooth : %s ever connected.\n", name);
    return;
  }

  logWide(LogLevel::kInfo, u"Bluetooth : %s not connected.\n", name);
  device->socket().close();

  // The new socket stays ours alone until its link is up, so no other
  // thread can use it half-made or after a failed attempt has closed it.
  const platform::SocketHandle socket = platform::sockOpenRfcomm();
  if (socket == platform::kInvalidSocket) {
    const int code = platform::sockLastError();
    logNarrow(LogLevel::kWarning, "Bluetooth : error during socket initialization.\n");
    logWide(LogLevel::kWarning, u"Bluetooth : Error during %s connection : %d\n", name, code);
    device->setBattery(0);
    return;
  }

  if (platform::sockConnect(socket, info.address) != 0) {
    const int code = platform::sockLastError();
    logWide(LogLevel::kWarning, u"Bluetooth : error during socket connection to %s.\n", name);
    logWide(LogLevel::kWarning, u"Bluetooth : Error during %s connection : %d\n", name, code);
    device->setBattery(0);
    platform::sockClose(socket);
    return;
  }

  device->socket().replace(socket);
  device->setLinked(true);
  // A teardown that began meanwhile may have missed this socket: close it
  // here, so no link stays open on a torn-down manager.
  if (!m_state.running()) {
    device->setLinked(false);
    device->socket().close();
    return;
  }
  logWide(LogLevel::kInfo, u"Bluetooth : %s connected.\n", name);

  const bool registered = m_registry.addToGlobal(device);
  if (registered) events::post(events::kRegistered, name);
  reportLinkChange(device);

  m_io.sendCommand(protocol::kRumble, protocol::kGreetingPower, protocol::kGreetingSeconds, device);
  logWide(LogLevel::kInfo, u"Bluetooth : %s successfully initialized.\n", name);
}

}  // namespace kvr
