// The events a host polls (KestrabarPollEvent): devices registered, linked
// and unlinked, battery levels, state changes, the companion hand-over and
// trigger lines. A bounded ring, queued into from the library's threads and
// taken by the host; when it is full, newer events are dropped and counted,
// and the first event taken afterwards is one "lost" event with the count.
// Posting copies a few hundred bytes under a lock of its own, held for
// nothing else: no poster and no poller ever waits for I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr::events {

// The event kinds, with the values of KestrabarEventType (api/exports_ext.cpp
// holds each to its public value at compile time; base/ sees no public header).
enum Type : int32_t {
  kRegistered = 1,
  kLinked = 2,
  kUnlinked = 3,
  kBattery = 4,
  kState = 5,
  kCompanionTookOver = 6,
  kCompanionGaveBack = 7,
  kTrigger = 8,
  kLost = 9,
};

constexpr size_t kTextBytes = 256;
constexpr size_t kCapacity = 1024;

struct Event {
  int32_t type = 0;
  double seconds = 0;            // real time since the library was initialised
  char device[kTextBytes] = {};  // UTF-8, "" for none
  int32_t value = 0;
  char text[kTextBytes] = {};  // UTF-8
};

// Events are taken in from the library's initialisation (open(), which also
// starts the clock of `seconds` and empties the queue and its drop count)
// until its shutdown (close()); what is queued then stays for the host to
// take until the next initialisation.
void open();
void close();

// Queues one event; `device` is a device name (UTF-16, null for none),
// `text` UTF-8 (null for none). Both are cut to fit, on a character
// boundary. Does nothing while closed.
void post(int32_t type, const char16_t* device, int32_t value = 0, const char* text = nullptr);
// Takes the oldest event; false when there is none.
bool poll(Event* out);

// Called after every change that may change the library's state (links,
// radios, the hand-over, pausing, initialisation): the hook set here (by the
// exports' layer, which knows the whole state) posts a state event when the
// state did change. The caller holds no lock of the library.
using StateHook = void (*)();
void setStateHook(StateHook hook);
void stateMayHaveChanged();

}  // namespace kvr::events
