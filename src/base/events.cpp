#include "base/events.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/text.h"

namespace kvr::events {

namespace {

// Allocated once and never freed: posters may run until the process ends.
struct Ring {
  std::mutex lock;
  std::array<Event, kCapacity> slots;
  size_t head = 0;  // oldest
  size_t count = 0;
  uint64_t dropped = 0;  // since the last lost event was taken
  bool open = false;
  std::chrono::steady_clock::time_point epoch;
};

Ring& ring() {
  static Ring* const instance = new Ring;
  return *instance;
}

std::atomic<StateHook> g_state_hook{nullptr};

}  // namespace

void open() {
  Ring& r = ring();
  std::lock_guard<std::mutex> hold(r.lock);
  // A new session: what the last one left untaken (stamped on its clock)
  // and its drop count are not this one's.
  r.head = 0;
  r.count = 0;
  r.dropped = 0;
  r.open = true;
  r.epoch = std::chrono::steady_clock::now();
}

void close() {
  Ring& r = ring();
  std::lock_guard<std::mutex> hold(r.lock);
  r.open = false;
}

void post(int32_t type, const char16_t* device, int32_t value, const char* text) {
  // The name is converted before the lock is taken.
  char name[kTextBytes];
  name[0] = '\0';
  if (device != nullptr) {
    const std::string utf8 = toUtf8(device);
    copyUtf8Cut(name, sizeof name, utf8.data(), utf8.size());
  }
  Ring& r = ring();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.open) return;
  if (r.count == kCapacity) {
    ++r.dropped;
    return;
  }
  Event& slot = r.slots[(r.head + r.count) % kCapacity];
  slot.type = type;
  slot.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.epoch).count();
  std::memcpy(slot.device, name, sizeof name);
  slot.value = value;
  if (text != nullptr) {
    copyUtf8Cut(slot.text, sizeof slot.text, text, std::strlen(text));
  } else {
    slot.text[0] = '\0';
  }
  ++r.count;
}

bool poll(Event* out) {
  Ring& r = ring();
  std::lock_guard<std::mutex> hold(r.lock);
  // After a drop the host learns of it first, with how many were lost.
  if (r.dropped > 0) {
    *out = Event{};
    out->type = kLost;
    out->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - r.epoch).count();
    out->value = r.dropped > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r.dropped);
    r.dropped = 0;
    return true;
  }
  if (r.count == 0) return false;
  *out = r.slots[r.head];
  r.head = (r.head + 1) % kCapacity;
  --r.count;
  return true;
}

void setStateHook(StateHook hook) { g_state_hook = hook; }

void stateMayHaveChanged() {
  if (StateHook hook = g_state_hook.load()) hook();
}

}  // namespace kvr::events
