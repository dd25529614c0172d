// The C host of header_host.c, compiled as C++.
#include "header_host.c"
