// The companion pipe's address on POSIX: an AF_UNIX socket file named after
// the pipe, in a directory that only this user can enter: $XDG_RUNTIME_DIR
// when it is set, else "kestrabar-<uid>" under the temporary directory
// ($TMPDIR or /tmp), which the server creates with mode 0700 (the client,
// the library in a game, creates nothing on disk). Nobody else can bind the
// name first there. Shared by the client and the server side.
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

// Who asks for the address: only the server side may create the directory.
enum class PipeSide { kClient, kServer };

// Fills `address` for the pipe `name`. The directory is checked (a real
// directory of this user, closed to everyone else); under the temporary
// directory, the server creates it when missing, and for the client a
// missing one is ENOENT (no server). False with the errno value in `error`
// for a bad name, a refused or missing directory or a path that does not
// fit.
bool pipeSocketAddress(const std::string& name, PipeSide side, sockaddr_un* address,
                       socklen_t* length, int* error);

}  // namespace kvr::platform
