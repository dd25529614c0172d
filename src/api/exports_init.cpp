// Initialisation, pausing and one-off discovery.
#include "KestrabarVR_API.h"
#include "api/export_guard.h"
#include "bluetooth/BluetoothManager.h"
#include "channels/ForcedDeviceFile.h"
#include "pipe/PipeManager.h"
#include "session/Session.h"

using namespace kvr;

extern "C" {

KESTRABARVR_API void InitPersonalized(const int32_t* order) {
  noThrow([&] {
    if (order == nullptr) {
      // Once initialised, later calls have no effect, this one included.
      if (!session::initialized()) {
        logNarrow("Dll interface : initialisation without a channel order ignored\n");
      }
      return;
    }
    // The test and the setting form one step: only the first caller builds.
    if (!session::claimInitialization()) return;
    ChannelOrder channel_order;
    for (size_t i = 0; i < channel_order.size(); ++i) channel_order[i] = order[i];
    const ChannelGroups groups = loadForcedDevices();
    if (session::manager() == nullptr) {
      session::setManager(new BluetoothManager(channel_order, groups));
    }
    if (session::companionLink() == nullptr) {
      session::setCompanionLink(new PipeManager(channel_order, groups));
    }
  });
}

KESTRABARVR_API void InitRifle(void) { InitPersonalized(kRifleOrder.data()); }

#if !defined(_WIN32)
// A second name of the InitRifle entry (the Windows build aliases it in its
// module-definition file).
KESTRABARVR_API void InitAsync(void) __attribute__((alias("InitRifle")));
#endif

KESTRABARVR_API void InitPistol(void) { InitPersonalized(kPistolOrder.data()); }

KESTRABARVR_API void SetActive(bool active) {
  noThrow([&] {
    if (BluetoothManager* manager = guardedManager()) manager->m_paused = !active;
  });
}

KESTRABARVR_API void ResearchOnce(void) {
  noThrow([&] {
    if (BluetoothManager* manager = guardedManager()) manager->researchOnce();
  });
}

}  // extern "C"
