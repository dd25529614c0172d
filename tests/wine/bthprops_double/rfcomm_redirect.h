// Sends the product DLL's RFCOMM sockets to the device emulators over
// loopback TCP: its imports of socket and connect from WS2_32.dll are pointed
// at the functions here; every later call on the socket (send, select, recv,
// shutdown, close) is Wine's own Winsock on a real TCP socket.
#pragma once

#include <windows.h>

namespace kvr::bthdouble {

// Patches the two imports of `product` and traces the result of each.
void installRedirect(HMODULE product, const char* product_name);

}  // namespace kvr::bthdouble
