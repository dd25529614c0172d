// The socket calls the simulator plays its devices with: the system's own on
// POSIX, a small stand-in over loopback TCP on Windows (platform/win32).
#pragma once

#if defined(_WIN32)
#include "platform/win32/sim_net.h"
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
