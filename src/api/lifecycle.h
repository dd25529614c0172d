// Initialisation and shutdown of the library as a whole: one at a time.
#pragma once

#include <mutex>

namespace kvr {

// Held by an initialisation and by a shutdown for their whole length, so
// neither runs into the middle of the other. Commands never take it.
std::mutex& lifecycleLock();

// What the first initialisation sets up besides the manager and the link:
// the event queue, the state events and the stop of the devices at exit.
void openSession();

// KestrabarShutdown: stops every device, thread and link, and leaves the
// library as before its first initialisation.
void shutdownLibrary();

}  // namespace kvr
