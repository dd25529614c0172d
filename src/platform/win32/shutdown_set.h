// Sockets that were shut down and not closed yet. A receive that waits in
// short slices looks here between them, so that no receive outlives a
// shutdown for long even where the stack does not wake it. No Windows types
// in this header.
#pragma once

#include <cstdint>

namespace kvr::platform::win32 {

void markShutDown(uint64_t socket);
bool isShutDown(uint64_t socket);
// Called when the socket is closed: its handle value may be reused after.
void forgetShutDown(uint64_t socket);

}  // namespace kvr::platform::win32
