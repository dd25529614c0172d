// The host of host.c, compiled as C++.
#include "host.c"
