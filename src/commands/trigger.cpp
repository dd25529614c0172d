#include "commands/trigger.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "base/events.h"
#include "base/mutex.h"
#include "base/text.h"
#include "bluetooth/bluetooth_manager.h"
#include "bluetooth/kestrabar_vr_device.h"
#include "log/log.h"
#include "platform/thread.h"
#include "session/session.h"

namespace kvr {

namespace {

// Written under the control's mutex (below); read without it.
std::atomic<bool> g_trigger_listening{false};

// Which listener is the current one. Every start makes a new generation; a
// listener ends as soon as it is no longer current, and a new one waits
// until the previous one has ended, so two never read the same bytes. A
// listener replaced by a restart hands its unfinished line to its successor
// on the same device, so a byte it took after the restart is not lost.
struct TriggerControl {
  Mutex mutex;
  std::condition_variable_any ended;
  std::atomic<uint64_t> generation{0};    // written under `mutex`
  int reading KVR_GUARDED_BY(mutex) = 0;  // listeners in their receive loop: 0 or 1
  std::atomic<int> threads{0};            // listener threads not ended yet; changed under `mutex`
  // The unfinished line handed on, for the listener of `carry_generation`.
  const KestrabarVRDevice* carry_device KVR_GUARDED_BY(mutex) = nullptr;
  uint64_t carry_generation KVR_GUARDED_BY(mutex) = 0;
  size_t carry_length KVR_GUARDED_BY(mutex) = 0;
  char16_t carry[kTriggerLineUnits] KVR_GUARDED_BY(mutex) = {};
};

// Allocated once and never freed: listener threads may run while the
// process exits.
TriggerControl& control() {
  static TriggerControl* const instance = new TriggerControl;
  return *instance;
}

bool isCurrent(uint64_t generation) {
  return g_trigger_listening.load() && control().generation.load() == generation;
}

void triggerLoop(KestrabarVRDevice* device, uint64_t generation);

}  // namespace

void startTriggerListening() {
  BluetoothManager* manager = session::manager();
  if (manager == nullptr) return;
  KestrabarVRDevice* device = manager->registry().firstDevice();
  if (device == nullptr) return;

  TriggerControl& c = control();
  uint64_t generation = 0;
  {
    MutexLock lock(c.mutex);
    if (g_trigger_listening.load()) return;
    g_trigger_listening = true;
    generation = c.generation.load() + 1;
    c.generation = generation;
    ++c.threads;
  }
  if (!platform::startDetachedThread([device, generation] { triggerLoop(device, generation); })) {
    logNarrow(LogLevel::kWarning, "Trigger : could not start the listener\n");
    MutexLock lock(c.mutex);
    --c.threads;
    if (c.generation.load() == generation) g_trigger_listening = false;
  }
}

void cancelTriggerListening() {
  BluetoothManager* manager = session::manager();
  if (manager == nullptr) return;
  const bool registered = manager->registry().firstDevice() != nullptr;
  TriggerControl& c = control();
  MutexLock lock(c.mutex);
  // A listener that runs is always ended, also when its device has since
  // left every list.
  if (registered || c.threads.load() > 0) g_trigger_listening = false;
}

void endTriggerListening() {
  TriggerControl& c = control();
  MutexLock lock(c.mutex);
  g_trigger_listening = false;
}

bool triggerListening() { return g_trigger_listening.load(); }

int triggerListenerThreads() { return control().threads.load(); }

int triggerListenersReading() {
  TriggerControl& c = control();
  MutexLock lock(c.mutex);
  return c.reading;
}

namespace {

// Body of a listener thread; `generation` identifies this listener among
// those started one after another.
void triggerLoop(KestrabarVRDevice* device, uint64_t generation) {
  TriggerControl& c = control();
  char16_t line[kTriggerLineUnits + 1];
  size_t length = 0;
  {
    MutexLock lock(c.mutex);
    while (c.reading > 0 && c.generation.load() == generation) c.ended.wait(c.mutex);
    if (!isCurrent(generation)) {
      --c.threads;
      return;
    }
    ++c.reading;
    if (c.carry_device == device && c.carry_generation == generation) {
      length = c.carry_length;
      std::copy(c.carry, c.carry + length, line);
    }
    c.carry_device = nullptr;
  }

  bool device_gone = false;
  // The line so far was logged as a full piece: a line end right after it
  // ends that line, and is not a line of its own.
  bool piece_logged = false;
  while (isCurrent(generation)) {
    if (!device->linked()) {
      device_gone = true;
      break;
    }
    uint8_t byte = 0;
    const auto result = device->socket().recvByte(&byte, kTriggerWaitSliceMs);
    if (result == platform::RecvResult::kTimeout) continue;
    if (result != platform::RecvResult::kByte) {
      logReceiveFailure(*device, result);
      device_gone = true;
      break;
    }
    logWide(LogLevel::kInfo, u"Trigger : received char : %c from %s\n", byte, device->name());
    const bool line_end = byte == '\n' || byte == 0;
    if (!line_end) line[length++] = byte;
    if (line_end && length == 0 && piece_logged) {
      piece_logged = false;
    } else if (line_end || length == kTriggerLineUnits) {
      line[length] = 0;
      logWide(LogLevel::kInfo, u"Trigger2 : received string : %s\n", line);
      const std::string text = toUtf8(line);
      events::post(events::kTrigger, device->name(), 0, text.c_str());
      piece_logged = !line_end;
      length = 0;
    }
  }

  {
    MutexLock lock(c.mutex);
    --c.reading;
    // A listener whose device went away stops listening, so the next start
    // makes a new listener.
    if (device_gone && c.generation.load() == generation) g_trigger_listening = false;
    // Replaced by a restart while a line was under way: the successor goes on
    // with it.
    if (!device_gone && length > 0 && g_trigger_listening.load() &&
        c.generation.load() != generation) {
      c.carry_device = device;
      c.carry_generation = c.generation.load();
      c.carry_length = length;
      std::copy(line, line + length, c.carry);
    }
    --c.threads;
  }
  c.ended.notify_all();
}

}  // namespace

}  // namespace kvr
