#include "api/lifecycle.h"

#include <condition_variable>
#include <mutex>

#include "api/status.h"
#include "base/events.h"
#include "bluetooth/bluetooth_manager.h"
#include "bluetooth/kestrabar_vr_device.h"
#include "bluetooth/stop_timers.h"
#include "commands/trigger.h"
#include "log/log.h"
#include "pipe/pipe_manager.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "session/session.h"

namespace kvr {

namespace {

// How long a shutdown waits for the library's threads, and then for the
// log, real ms: within 3 s in all, also with a device or a companion that
// never answers (a thread still blocked in the system then ends on its own
// when the call returns; everything it uses stays allocated).
constexpr int kThreadWaitMs = 2300;
constexpr int kLogWaitMs = 500;  // the flush and the writer's end together

// The exit of the process. On Linux the library's threads still run: the
// manager's are told to stop first, so no new link (and greeting) follows
// the stops. At Windows' process termination they are gone, and nothing
// but lock-free steps may run.
void stopAtProcessExit(bool others_gone) {
  if (!others_gone) {
    if (BluetoothManager* manager = session::manager()) manager->stopWorkers();
  }
  stopDevicesAtExit(others_gone);
}

}  // namespace

namespace {

struct Turns {
  std::mutex lock;
  std::condition_variable free;
  bool taken = false;
};

// Allocated once and never freed, like the rest of the session.
Turns& turns() {
  static Turns* const instance = new Turns;
  return *instance;
}

}  // namespace

LifecycleTurn::LifecycleTurn() {
  Turns& t = turns();
  std::unique_lock<std::mutex> hold(t.lock);
  t.free.wait(hold, [&t] { return !t.taken; });
  t.taken = true;
}

LifecycleTurn::~LifecycleTurn() {
  Turns& t = turns();
  {
    std::lock_guard<std::mutex> hold(t.lock);
    t.taken = false;
  }
  t.free.notify_one();
}

void openSession() {
  events::setStateHook(&refreshState);
  events::open();
  openRumbleStopTimer();
  platform::setProcessExitHandler(&stopAtProcessExit);
}

void shutdownLibrary() {
  LifecycleTurn turn;
  if (!session::initialized()) {
    // A line logged before any initialisation started the writer thread:
    // it ends here too, so a host that never initialised can still exit
    // cleanly (a managed runtime waits for every thread that called it).
    logStopWriter(kLogWaitMs);
    return;
  }
  logNarrow(LogLevel::kInfo, "Dll interface : shutdown\n");
  // No manager is built or swapped from here on: the companion link may
  // still be on its way out.
  session::beginShutdown();
  if (PipeManager* link = session::companionLink()) link->stop();
  if (BluetoothManager* manager = session::manager()) manager->stopWorkers();
  endTriggerListening();
  stopRumbleStopTimer();
  // Every worker loop sees its flag now instead of after its period.
  platform::interruptSleeps(true);
  // Unlinks every device and sends it the rumble stop as its last packet;
  // from here on every export behaves as before initialisation.
  session::endShutdown();
  const bool ended = platform::waitLibraryThreads(0, kThreadWaitMs);
  platform::interruptSleeps(false);
  if (!ended) {
    logNarrow(LogLevel::kWarning,
              "Dll interface : shutdown: %d library threads still blocked in the system\n",
              platform::libraryThreadsAlive());
  }
  events::stateMayHaveChanged();
  events::close();
  logNarrow(LogLevel::kInfo, "Dll interface : shut down\n");
  logStopWriter(kLogWaitMs);
}

}  // namespace kvr
