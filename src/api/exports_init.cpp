// Initialisation, pausing and one-off discovery.
//
// SetActive's argument is read from its low 8 bits, any non-zero byte being
// true: a host may pass a bool that is not normalised to 1 (see
// exports_channels.cpp for why the header still declares it bool).
#define SetActive SetActive_declared_bool
#include "KestrabarVR_API.h"
#undef SetActive

#include <cstdint>

#include "api/export_guard.h"
#include "api/host_calls.h"
#include "api/lifecycle.h"
#include "base/events.h"
#include "bluetooth/bluetooth_manager.h"
#include "channels/forced_device_file.h"
#include "pipe/pipe_manager.h"
#include "platform/module.h"
#include "session/session.h"

using namespace kvr;

extern "C" {

KESTRABARVR_API void InitPersonalized(const int32_t* order) {
  countInitialisationCall();
  noThrow([&] {
    if (order == nullptr) {
      // Once initialised, later calls have no effect, this one included.
      if (!session::initialized()) {
        logNarrow(LogLevel::kWarning,
                  "Dll interface : initialisation without a channel order ignored\n");
      }
      return;
    }
    // The test and the setting form one step: only the first caller builds.
    LifecycleTurn turn;
    if (!session::claimInitialization()) return;
    openSession();
    // From here on the library's threads run its code: a FreeLibrary or
    // dlclose by the host must not unmap it.
    platform::pinModule();
    bool done = false;
    try {
      ChannelOrder channel_order;
      for (size_t i = 0; i < channel_order.size(); ++i) channel_order[i] = order[i];
      const ChannelGroups groups = loadForcedDevices();
      session::storeSettings(channel_order, groups);
      if (session::manager() == nullptr) {
        session::setManager(session::buildManager(channel_order, groups));
      }
      // Read before the link starts: its watcher may hand the devices to a
      // running companion (and clear the manager) at once, which is no failure.
      const bool have_manager = session::manager() != nullptr;
      if (have_manager && session::companionLink() == nullptr) {
        session::setCompanionLink(new PipeManager());
      }
      done = have_manager && session::companionLink() != nullptr;
    } catch (...) {
      logNarrow(LogLevel::kError, "Dll interface : could not build the companion link\n");
    }
    // A failed initialisation leaves the library as if none had run, so a
    // later call can initialise it.
    if (!done) {
      session::retireManager();
      session::releaseInitialization();
      logNarrow(LogLevel::kError, "Dll interface : initialisation failed, call ignored\n");
    }
    events::stateMayHaveChanged();
  });
}

KESTRABARVR_API void InitRifle(void) { InitPersonalized(kRifleOrder.data()); }

#if !defined(_WIN32)
// A second name of the InitRifle entry (the Windows build aliases it in its
// module-definition file).
KESTRABARVR_API void InitAsync(void) __attribute__((alias("InitRifle")));
#endif

KESTRABARVR_API void InitPistol(void) { InitPersonalized(kPistolOrder.data()); }

KESTRABARVR_API void SetActive(uint32_t active) {
  noThrow([&] {
    if (BluetoothManager* manager = guardedManager()) {
      manager->setPaused((active & 0xFF) == 0);
      events::stateMayHaveChanged();
    }
  });
}

KESTRABARVR_API void ResearchOnce(void) {
  noThrow([&] {
    if (BluetoothManager* manager = guardedManager()) manager->discovery().researchOnce();
  });
}

}  // extern "C"
