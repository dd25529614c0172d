#include "bluetooth/bluetooth_manager.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <vector>

#include "bluetooth/process_lifetime.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/sockets.h"
#include "platform/thread.h"
#include "protocol/protocol.h"

namespace kvr {

void* BluetoothManager::operator new(std::size_t size) {
  if (platform::faultInjected(platform::Fault::kManagerAlloc)) throw std::bad_alloc();
  return ::operator new(size);
}

void BluetoothManager::operator delete(void* block) noexcept { ::operator delete(block); }

BluetoothManager::BluetoothManager(const ChannelOrder& order, const ChannelGroups& groups)
    : m_registry(order, groups) {
  logNarrow(LogLevel::kInfo, "new BluetoothManager\n");
  m_registry.pinForcedGroups();
  m_state.noteCommandAt(platform::clockNowNs());

  // Without its thread the manager would never find a device: the
  // construction fails instead, and the caller tries again later.
  if (platform::faultInjected(platform::Fault::kThreadStart)) {
    logNarrow(LogLevel::kWarning, "Bluetooth : could not start the manager thread\n");
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  platform::threadStarting();
  m_state.threadStarting();
  try {
    m_thread = std::thread([this] {
      platform::CountedThreadEnd end;
      mainLoop();
    });
  } catch (...) {
    m_state.threadEnded();
    platform::threadEnded();
    logNarrow(LogLevel::kWarning, "Bluetooth : could not start the manager thread\n");
    throw;
  }
  m_thread.detach();
  // Only a manager whose thread runs is kept (and never freed).
  keepForProcessLife(this);
}

void BluetoothManager::mainLoop() {
  const ThreadEnd end(m_state);
  try {
    int major = 0;
    int minor = 0;
    // A start-up that fails is tried again every search period: one refusal
    // must not leave this manager without devices for good.
    for (;;) {
      const int error = platform::sockStartup(&major, &minor);
      if (error == 0) break;
      logWide(LogLevel::kError, u"Bluetooth : Dependencies init failed with error: %d\n", error);
      platform::sleepSeconds(std::max(m_state.searchPeriodS(), 1));
      if (!m_state.running()) return;
    }
    if (major != 2 || minor != 2) {
      logWide(LogLevel::kError, u"Bluetooth : Could not find dependencies.\n");
      platform::sockCleanup();
      return;
    }
    m_sockets_started = true;
    // A teardown that ran before the flag was set could not release the
    // library; whichever side takes the flag back releases it.
    if (!m_state.running()) {
      if (m_sockets_started.exchange(false)) platform::sockCleanup();
      return;
    }
    logWide(LogLevel::kInfo, u"Bluetooth : Dependencies loaded.\n");
  } catch (...) {
    logNarrow(LogLevel::kError, "Bluetooth : manager thread stopped by an internal error\n");
    return;
  }
  while (m_state.running()) {
    try {
      m_workers.ensureStarted();
      if (!m_state.paused()) {
        m_discovery.openRadiosForDiscovery();
        m_discovery.searchDevices(1, true);
      }
    } catch (...) {
      logNarrow(LogLevel::kWarning, "Bluetooth : manager cycle stopped by an internal error\n");
    }
    platform::sleepSeconds(m_state.searchPeriodS());
  }
}

void BluetoothManager::disconnectAll() {
  logNarrow(LogLevel::kInfo, "Bluetooth : disconnect all KestrabarVR.\n");
  stopWorkers();

  // Every device once, however many lists it sits in, and also one that is
  // in no list now: its link would stay open for good.
  const std::vector<KestrabarVRDevice*> devices = m_registry.everyRecord();

  // Unlinked first, so no command, keep-alive or rumble stop of a timer
  // goes out any more; then every device that was linked is told to stop
  // rumbling, as the last packet it gets, so none keeps rumbling while
  // nobody drives it.
  std::vector<KestrabarVRDevice*> linked;
  for (KestrabarVRDevice* device : devices) {
    if (device->takeLink()) linked.push_back(device);
  }
  const auto stop = protocol::commandPacket(protocol::kRumble, 0);
  for (KestrabarVRDevice* device : linked) {
    device->socket().sendLast(stop.data(), static_cast<int>(stop.size()));
  }

  for (KestrabarVRDevice* device : devices) device->socket().shutdown();
  for (KestrabarVRDevice* device : devices) device->socket().close();
  for (KestrabarVRDevice* device : linked) reportLinkChange(device);

  // The radio handles go with the manager: now, or at the end of the pass
  // that holds them.
  m_discovery.closeRadiosWhenFree();

  // A thread that was using a socket still holds it until its call returns:
  // the library is released after the last socket is closed.
  if (m_sockets_started.exchange(false)) DeviceSocket::cleanupAfterLastSocket();
  // The registry and its lock stay: detached workers of this manager may
  // still take it.
}

}  // namespace kvr
