// Why no device was found on real hardware, in one line for people. The
// library reports its failures only in its log, so the reason is worded
// from the log's lines and the error numbers in them; nothing else in the
// tool reads the log.
#pragma once

#include <string>

namespace kestrabar {

std::string noDeviceReason(const std::string& log);

}  // namespace kestrabar
