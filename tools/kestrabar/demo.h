// The demo: a tour of the library, on the simulator by default.
#pragma once

#include "session.h"

namespace kestrabar {

int runDemo(Session& session, bool companion);

}  // namespace kestrabar
