/*
 * Turns the state, reason and error code of a KestrabarStatus into text for people. noDeviceReason
 * prefers the library's own reason and falls back to stateName, which has a word even for values
 * its switch does not list.
 */
#include "diagnosis.h"

#include <cstring>
#include <string>

namespace kestrabar {

const char* stateName(int32_t state) {
  switch (state) {
    case KESTRABAR_STATE_UNINITIALISED:
      return "uninitialised";
    case KESTRABAR_STATE_SEARCHING:
      return "searching";
    case KESTRABAR_STATE_LINKED:
      return "linked";
    case KESTRABAR_STATE_COMPANION:
      return "companion";
    case KESTRABAR_STATE_NO_RADIO:
      return "no radio";
    case KESTRABAR_STATE_NO_SERVICE:
      return "no service";
    case KESTRABAR_STATE_PAUSED:
      return "paused";
    default:
      return "unknown";
  }
}

bool cannotSearch(const KestrabarStatus& status) {
  return status.state == KESTRABAR_STATE_NO_RADIO || status.state == KESTRABAR_STATE_NO_SERVICE;
}

std::string noDeviceReason(const KestrabarStatus& status, bool known) {
  const std::string tail = " (without hardware, try: kestrabar --simulate 3 ...)";
  if (!known) {
    return "no device; this library build does not say why (it has no KestrabarGetStatus)" + tail;
  }
  // The reason sits in a fixed-size array, so strnlen bounds the copy even if no terminator is
  // present. With an empty reason, state NO_RADIO and error 5 the line starts "no device: the
  // library reports the state no radio (error 5)".
  std::string reason =
      status.reason[0] != '\0'
          ? std::string(status.reason, strnlen(status.reason, sizeof status.reason))
          : std::string("the library reports the state ") + stateName(status.state);
  if (status.error != 0) reason += " (error " + std::to_string(status.error) + ")";
  return "no device: " + reason + tail;
}

}  // namespace kestrabar
