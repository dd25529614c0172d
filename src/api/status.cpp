/*
 * Works out the library's state afresh from the session, the companion link and the manager, and
 * posts an event when it differs from the one last posted. computeStatus tests the causes in order
 * of precedence and leaves the local devices to managerStatus; refreshState runs it under a lock
 * and compares. Only the last posted state is kept between calls.
 */
#include "api/status.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/events.h"
#include "bluetooth/bluetooth_manager.h"
#include "pipe/pipe_manager.h"
#include "platform/bluetooth.h"
#include "session/session.h"

namespace kvr {

namespace {

void setReason(KestrabarStatus* status, const char* reason) {
  std::snprintf(status->reason, sizeof status->reason, "%s", reason);
}

// The manager's part: devices, pause and the last radio search.
void managerStatus(const BluetoothManager& manager, KestrabarStatus* status) {
  const DeviceRegistry::GlobalCounts counts = manager.registry().globalCounts();
  status->registered = counts.registered;
  status->linked = counts.linked;
  // One linked device outranks a pause or a radio error, and the reason stays empty.
  if (status->linked > 0) {
    status->state = KESTRABAR_STATE_LINKED;
    return;
  }
  if (manager.paused()) {
    status->state = KESTRABAR_STATE_PAUSED;
    setReason(status, "Device search is paused (SetActive(false)): SetActive(true) resumes it");
    return;
  }
  // Zero means no error. Tested after the pause, so a paused library reports the pause even if a
  // radio error is present too.
  if (const uint32_t error = manager.discovery().radioError()) {
    const platform::BtFailureInfo failure = platform::btDescribeFailure(error);
    status->state = failure.kind == platform::BtFailure::kNoRadio ? KESTRABAR_STATE_NO_RADIO
                                                                  : KESTRABAR_STATE_NO_SERVICE;
    status->error = static_cast<int32_t>(error);
    setReason(status, failure.reason);
    return;
  }
  status->state = KESTRABAR_STATE_SEARCHING;
  if (status->registered == 0) {
    setReason(status,
              "No paired KestrabarVR device found yet: pair it in the system's Bluetooth "
              "settings and switch it on");
  } else {
    setReason(status,
              "A KestrabarVR device is paired but not linked: switch it on and bring it in range");
  }
}

// The state last posted as an event; allocated once and never freed, so no
// destructor runs while a thread may still post.
struct LastState {
  std::mutex lock;
  // Equals what computeStatus gives before initialisation, so a refresh at that point posts
  // nothing.
  int32_t state = KESTRABAR_STATE_UNINITIALISED;
};

LastState& lastState() {
  static LastState* const instance = new LastState;
  return *instance;
}

}  // namespace

void computeStatus(KestrabarStatus* status) {
  status->state = KESTRABAR_STATE_UNINITIALISED;
  status->registered = 0;
  status->linked = 0;
  status->error = 0;
  status->reason[0] = '\0';
  if (!session::initialized()) return;
  const PipeManager* link = session::companionLink();
  // While the companion holds the devices, both counts stay 0, whatever a local manager might
  // still report.
  if (link != nullptr && link->redirected()) {
    status->state = KESTRABAR_STATE_COMPANION;
    return;
  }
  if (const BluetoothManager* manager = session::manager()) {
    managerStatus(*manager, status);
    return;
  }
  status->state = KESTRABAR_STATE_SEARCHING;
  setReason(status, "The device manager is being rebuilt");
}

void refreshState() {
  LastState& last = lastState();
  // Held from the computation through the post: otherwise two threads could post their states in
  // the wrong order, or one change twice.
  std::lock_guard<std::mutex> hold(last.lock);
  KestrabarStatus status;
  computeStatus(&status);
  if (status.state == last.state) return;
  last.state = status.state;
  events::post(events::kState, nullptr, status.state);
}

}  // namespace kvr
