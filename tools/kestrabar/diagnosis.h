// Why no device was found on real hardware, in one line for people: the
// state and reason the library reports (KestrabarGetStatus), with the
// platform's error code behind them.
#pragma once

#include <string>

#include "KestrabarVR_Ext.h"

namespace kestrabar {

// The library's state by name: "linked", "no radio", ...
const char* stateName(int32_t state);
// True for the states in which waiting for a device is in vain.
bool cannotSearch(const KestrabarStatus& status);
// `known` is false for a library build without the extension set.
std::string noDeviceReason(const KestrabarStatus& status, bool known);

}  // namespace kestrabar
