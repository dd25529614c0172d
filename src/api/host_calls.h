// Counts of the calls by which a host takes the library up: initialisations
// and log callback changes. A plug-in that initialised the library for
// itself (the OpenXR layer) compares them before it shuts the library down,
// so it never ends a session the game has since taken up as its own.
#pragma once

#include <cstdint>

namespace kvr {

void countInitialisationCall();
void countLogSettingCall();

struct HostCalls {
  uint32_t initialisations;
  uint32_t log_settings;
};
HostCalls hostCalls();

}  // namespace kvr
