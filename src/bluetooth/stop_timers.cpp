#include "bluetooth/stop_timers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace kvr {

namespace {

struct Stop {
  RumbleStopSender sender;
  KestrabarVRDevice* device;
  int32_t generation;
};

using Queue = std::multimap<int64_t, Stop>;  // by deadline, library clock

// Allocated once and never freed: the timer thread uses it until the
// process is gone.
struct Timers {
  std::mutex lock;
  std::condition_variable changed;
  Queue queue;
  std::unordered_map<KestrabarVRDevice*, Queue::iterator> by_device;
  // The deadline the thread sleeps towards; INT64_MAX while it waits for
  // work, and the thread need be woken only for an earlier one.
  int64_t sleeping_until = INT64_MAX;
  bool started = false;
  // Which timer thread is the current one: a stop ends it by moving on.
  uint64_t epoch = 0;
  // Cleared by a shutdown until the next initialisation: a stop put in
  // meanwhile (the greeting of a link made by a pass under way) would start
  // a thread that outlives the shutdown.
  bool accepting = true;
};

Timers& timers() {
  static Timers* const instance = new Timers;
  return *instance;
}

void timerLoop(Timers* t, uint64_t epoch) {
  std::unique_lock<std::mutex> lock(t->lock);
  for (;;) {
    if (t->epoch != epoch) return;
    if (t->queue.empty()) {
      t->sleeping_until = INT64_MAX;
      t->changed.wait(lock);
      continue;
    }
    const int64_t deadline = t->queue.begin()->first;
    const int64_t left_ns = deadline - platform::clockNowNs();
    if (left_ns > 0) {
      t->sleeping_until = deadline;
      t->changed.wait_for(lock, std::chrono::nanoseconds(platform::clockToRealNs(left_ns)));
      continue;
    }
    const Stop stop = t->queue.begin()->second;
    t->by_device.erase(stop.device);
    t->queue.erase(t->queue.begin());
    lock.unlock();
    // The send and its log line run outside the lock.
    try {
      stop.sender.send(stop.sender.context, stop.device, stop.generation);
    } catch (...) {
      logNarrow(LogLevel::kError, "Bluetooth : rumble stop failed by an internal error\n");
    }
    lock.lock();
  }
}

// Starts the timer thread; the caller has set `started`, which is cleared
// again when no thread can be had, so a later call tries anew.
void startTimerThread(Timers& t) {
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(t.lock);
    epoch = t.epoch;
  }
  if (platform::startDetachedThread([&t, epoch] { timerLoop(&t, epoch); })) return;
  logNarrow(LogLevel::kWarning, "Bluetooth : could not start the rumble stop timer\n");
  std::lock_guard<std::mutex> lock(t.lock);
  t.started = false;
}

}  // namespace

void scheduleRumbleStop(RumbleStopSender sender, KestrabarVRDevice* device, int32_t generation,
                        int64_t deadline_ns) {
  Timers& t = timers();
  bool wake = false;
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(t.lock);
    if (!t.accepting) return;
    const Stop stop{sender, device, generation};
    auto known = t.by_device.find(device);
    if (known != t.by_device.end()) {
      // The node is reused: a device rumbling again allocates nothing.
      auto node = t.queue.extract(known->second);
      node.key() = deadline_ns;
      node.mapped() = stop;
      known->second = t.queue.insert(std::move(node));
    } else {
      auto at = t.queue.emplace(deadline_ns, stop);
      t.by_device.emplace(device, at);
    }
    wake = deadline_ns < t.sleeping_until;
    start = !t.started;
    if (start) t.started = true;
  }
  if (start) startTimerThread(t);
  if (wake) t.changed.notify_one();
}

void ensureRumbleStopTimer() {
  Timers& t = timers();
  {
    std::lock_guard<std::mutex> lock(t.lock);
    if (!t.accepting || t.started || t.queue.empty()) return;
    t.started = true;
  }
  startTimerThread(t);
}

void stopRumbleStopTimer() {
  Timers& t = timers();
  {
    std::lock_guard<std::mutex> lock(t.lock);
    t.queue.clear();
    t.by_device.clear();
    t.sleeping_until = INT64_MAX;
    t.started = false;
    t.accepting = false;
    ++t.epoch;
  }
  t.changed.notify_all();
}

void openRumbleStopTimer() {
  Timers& t = timers();
  std::lock_guard<std::mutex> lock(t.lock);
  t.accepting = true;
}

int waitingRumbleStops() {
  Timers& t = timers();
  std::lock_guard<std::mutex> lock(t.lock);
  return static_cast<int>(t.queue.size());
}

}  // namespace kvr
