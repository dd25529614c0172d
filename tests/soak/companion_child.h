// The companion application of the soak. It runs in a child process (the
// soak program started again with --companion): a pipe served by the
// library's own process would make the library's watcher stop for good.
#pragma once

#include <cstdint>

namespace soak {

// What one companion child saw; it prints these on its standard output as
// five numbers in this order when it ends.
struct CompanionCounts {
  uint64_t connections = 0;
  uint64_t handshakes = 0;
  uint64_t takeovers = 0;  // valid takeover replies sent
  uint64_t commands = 0;   // command messages received
  uint64_t bad = 0;        // of those, malformed
};

// Serves the pipe `name` until standard input ends (the parent closed its
// end) or `duration_ms` has passed, answering handshakes rightly and wrongly
// as `seed` draws. Returns the process's exit status.
int companionChild(const char* name, uint64_t seed, int duration_ms);

}  // namespace soak
