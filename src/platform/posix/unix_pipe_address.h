// The companion pipe's address on POSIX: an AF_UNIX name in the abstract
// namespace (a leading zero byte, no file on disk). Shared by the client
// and the server side.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace kvr::platform {

// Longest name that fits after the leading zero byte.
constexpr size_t kMaxPipeNameBytes = sizeof(sockaddr_un::sun_path) - 1;

// Fills `address` for `name`; false for an empty or too long name.
inline bool abstractPipeAddress(const std::string& name, sockaddr_un* address, socklen_t* length) {
  if (name.empty() || name.size() > kMaxPipeNameBytes) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

}  // namespace kvr::platform
