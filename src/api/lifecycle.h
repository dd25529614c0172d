// Initialisation and shutdown of the library as a whole: one at a time.
#pragma once

namespace kvr {

// The turn of an initialisation or a shutdown, held for its whole length so
// neither runs into the middle of the other. A lock guards only whose turn
// it is, never the work itself (which reads a file and sends the devices
// their stops); commands never wait for it.
class LifecycleTurn {
 public:
  LifecycleTurn();
  ~LifecycleTurn();
  LifecycleTurn(const LifecycleTurn&) = delete;
  LifecycleTurn& operator=(const LifecycleTurn&) = delete;
};

// What the first initialisation sets up besides the manager and the link:
// the event queue, the state events and the stop of the devices at exit.
void openSession();

// KestrabarShutdown: stops every device, thread and link, and leaves the
// library as before its first initialisation.
void shutdownLibrary();

}  // namespace kvr
