// The trigger listener: one thread that logs the text lines a device sends.
#pragma once

#include <cstddef>

namespace kvr {

// A trigger line longer than this is logged in pieces of this many units.
constexpr size_t kTriggerLineUnits = 256;
// The listener waits for bytes in slices of this many real milliseconds, so
// a cancel ends it within about that long.
constexpr int kTriggerWaitSliceMs = 50;

// Whether listening is on: set by a start, cleared by a cancel and by a
// listener whose device went away.
bool triggerListening();

// Starts a listener on the first registered device unless one was started
// since the last cancel.
void startTriggerListening();
// Ends listening.
void cancelTriggerListening();
// Shutdown: ends listening whether or not a device is registered.
void endTriggerListening();

// Listener threads that have not ended yet, and those of them reading the
// device's bytes (at most one), for diagnostics and tests.
int triggerListenerThreads();
int triggerListenersReading();

}  // namespace kvr
