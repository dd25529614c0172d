#include "platform/posix/unix_pipe_address.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvr::platform {

namespace {

// A directory of this user (not a link to one) that nobody else may enter
// or change: only then can no one else have bound the pipe's name in it.
int checkPrivateDirectory(const std::string& dir) {
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (info.st_uid != geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return EACCES;
  return 0;
}

std::string temporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

// The directory of the pipe's socket file, or an errno value.
int pipeDirectory(PipeSide side, std::string* dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    *dir = runtime;
    return checkPrivateDirectory(*dir);
  }
  *dir = temporaryDirectory() + "/kestrabar-" + std::to_string(geteuid());
  // A directory that is there already (ours, or someone else's planted one)
  // is checked like any other; a missing one means no server for a client.
  if (side == PipeSide::kServer && mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
    return errno;
  }
  return checkPrivateDirectory(*dir);
}

}  // namespace

bool validPipeName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxPipeNameBytes && name.find('/') == std::string::npos &&
         name != "." && name != "..";
}

bool pipeSocketAddress(const std::string& name, PipeSide side, sockaddr_un* address,
                       socklen_t* length, int* error) {
  if (!validPipeName(name)) {
    *error = EINVAL;
    return false;
  }
  std::string dir;
  if (const int refused = pipeDirectory(side, &dir); refused != 0) {
    *error = refused;
    return false;
  }
  const std::string path = dir + "/" + name;
  if (path.size() >= sizeof address->sun_path) {
    *error = ENAMETOOLONG;
    return false;
  }
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace kvr::platform
