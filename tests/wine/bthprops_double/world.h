// What the double knows beyond the scenario file: devices paired through an
// authentication request, and the links that the redirected connect made.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "scenario.h"

namespace kvr::bthdouble {

// The scenario file of KVR_BTH_DOUBLE_SCENARIO as it reads now, with the
// pairings made since the start and fConnected as the links are.
Scenario currentWorld();

// A device is paired from now on.
void notePaired(uint64_t address);
// The device's link is this socket from now on.
void noteLink(uint64_t address, SOCKET socket);

}  // namespace kvr::bthdouble
