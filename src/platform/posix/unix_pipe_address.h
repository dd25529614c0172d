// The companion pipe's address on POSIX: an AF_UNIX socket file named after
// the pipe, in a directory that only this user can enter: $XDG_RUNTIME_DIR
// when it is set, else "kestrabar-<uid>" under the temporary directory
// ($TMPDIR or /tmp), created with mode 0700. Nobody else can bind the name
// first there. Shared by the client and the server side.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <string>

namespace kvr::platform {

// Longest pipe name: a file name within the socket path's limit.
constexpr size_t kMaxPipeNameBytes = sizeof(sockaddr_un::sun_path) - 1;

// Whether `name` can name the pipe: not empty, not too long, no '/' and
// not "." or "..", so it always stays a file of the directory.
bool validPipeName(const std::string& name);

// Fills `address` for the pipe `name`. The directory is checked (a real
// directory of this user, closed to everyone else) and, under the temporary
// directory, created when missing. False with the errno value in `error`
// for a bad name, a refused directory or a path that does not fit.
bool pipeSocketAddress(const std::string& name, sockaddr_un* address, socklen_t* length,
                       int* error);

}  // namespace kvr::platform
