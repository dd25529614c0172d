// Simulated RFCOMM sockets. Each socket is a real AF_UNIX socketpair: the
// library's end is its socket handle and the simulator plays the device on
// the other end, so blocking receives, shutdowns and failed sends behave as
// the operating system makes them behave.
#include <cerrno>
#include <climits>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/module.h"
#include "platform/posix/wait_byte.h"
#include "platform/sim/sim_net.h"
#include "platform/sim/sim_state.h"
#include "platform/sockets.h"

namespace kvr::platform {

namespace {

thread_local int t_last_error = 0;

int fail(int error) {
  t_last_error = error;
  return -1;
}

// The descriptor behind a handle, or -1 for a handle no socket can have.
int toFd(SocketHandle socket) {
  if (socket > static_cast<SocketHandle>(INT_MAX)) return -1;
  return static_cast<int>(socket);
}

}  // namespace

int sockStartup(int* granted_major, int* granted_minor) {
  if (faultInjected(Fault::kSocketStartup)) return kSockErrorNotReady;
  if (granted_major != nullptr) *granted_major = 2;
  if (granted_minor != nullptr) *granted_minor = 2;
  return 0;
}

void sockCleanup() {
  sim::State& s = sim::state();
  MutexLock lock(s.mutex);
  ++s.cleanups;
  s.links_open_at_cleanup = s.links.size();
}

SocketHandle sockOpenRfcomm() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    t_last_error = errno;
    return kInvalidSocket;
  }
  sim::State& s = sim::state();
  try {
    MutexLock lock(s.mutex);
    sim::Link link;
    link.device_fd = ends[1];
    s.links[ends[0]] = link;
  } catch (...) {
    close(ends[0]);
    close(ends[1]);
    t_last_error = ENOMEM;
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(ends[0]);
}

int sockConnect(SocketHandle socket, uint64_t address) {
  const int fd = toFd(socket);
  sim::State& s = sim::state();
  MutexLock lock(s.mutex);
  auto it = s.links.find(fd);
  if (it == s.links.end()) return fail(EBADF);
  sim::Link& link = it->second;
  if (link.device >= 0) return fail(EISCONN);
  if (link.shut) return fail(ESHUTDOWN);
  sim::Device* device = sim::findDeviceByAddress(s, address);
  if (device == nullptr) return fail(EHOSTUNREACH);
  // A device that is switched off never answers: the attempt times out.
  if (!device->reachable) return fail(ETIMEDOUT);
  link.device = device->id;
  link.sequence = ++s.next_sequence;
  ++device->link_count;
  return 0;
}

int sockSend(SocketHandle socket, const void* bytes, int length) {
  const int fd = toFd(socket);
  if (length < 0) return fail(EINVAL);
  if (bytes == nullptr && length > 0) return fail(EFAULT);
  sim::State& s = sim::state();
  {
    MutexLock lock(s.mutex);
    auto it = s.links.find(fd);
    if (it == s.links.end()) return fail(EBADF);
    if (it->second.device < 0) return fail(ENOTCONN);
  }
  ssize_t sent = 0;
  do {
    sent = send(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return fail(errno);

  MutexLock lock(s.mutex);
  auto it = s.links.find(fd);
  if (it != s.links.end() && it->second.device_fd >= 0) {
    sim::Device* device = sim::findDevice(s, it->second.device);
    const int device_fd = it->second.device_fd;
    ++it->second.writes;
    sim::drainDeviceEnd(device_fd);
    if (device != nullptr) {
      sim::deviceReceived(s, *device, device_fd, static_cast<const uint8_t*>(bytes),
                          static_cast<size_t>(sent));
    }
  }
  return static_cast<int>(sent);
}

// At the system's termination of the process nothing is sent: the simulated
// device ends with it, nobody is left to see the packet, and every socket
// call of the simulator takes a lock that a thread the system has ended may
// hold. Before that (a test driving the exit path) it is a plain send.
int sockSendAtTermination(SocketHandle socket, const void* bytes, int length) {
  if (processTerminating()) return -1;
  return sockSend(socket, bytes, length);
}

RecvResult sockRecvByte(SocketHandle socket, uint8_t* byte, int timeout_ms) {
  return waitForByte(toFd(socket), byte, timeout_ms, &t_last_error);
}

void sockShutdown(SocketHandle socket) {
  const int fd = toFd(socket);
  sim::State& s = sim::state();
  MutexLock lock(s.mutex);
  auto it = s.links.find(fd);
  if (it == s.links.end()) {
    t_last_error = EBADF;
    return;
  }
  it->second.shut = true;
  // Under the lock: the descriptor cannot be closed and reused meanwhile.
  shutdown(fd, SHUT_RDWR);
}

void sockClose(SocketHandle socket) {
  const int fd = toFd(socket);
  sim::State& s = sim::state();
  {
    MutexLock lock(s.mutex);
    auto it = s.links.find(fd);
    // Only descriptors this backend opened are closed, so a stale handle
    // cannot close a descriptor that now belongs to someone else.
    if (it == s.links.end()) {
      t_last_error = EBADF;
      return;
    }
    if (it->second.device_fd >= 0) close(it->second.device_fd);
    // Forget the link before the number can be handed out again.
    s.links.erase(it);
  }
  close(fd);
}

int sockLastError() { return t_last_error; }

}  // namespace kvr::platform
