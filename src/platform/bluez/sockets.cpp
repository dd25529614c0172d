// RFCOMM stream sockets to the devices' Serial Port service. The channel of
// that service comes from an SDP query; errno is the error code.
#include "platform/sockets.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/bluez/bluez_bus.h"
#include "platform/bluez/bluez_libs.h"
#include "platform/posix/wait_byte.h"

namespace kvr::platform {

namespace {

thread_local int t_last_error = 0;

// Channel tried when the SDP query finds no Serial Port record.
constexpr uint8_t kFallbackChannel = 1;

// The descriptor behind a handle; -1 (and EBADF) for one that cannot be ours.
int toFd(SocketHandle socket) {
  if (socket == kInvalidSocket || socket > static_cast<SocketHandle>(INT_MAX)) {
    t_last_error = EBADF;
    return -1;
  }
  return static_cast<int>(socket);
}

// Bluetooth addresses travel least significant byte first.
bdaddr_t toBdaddr(uint64_t address) {
  bdaddr_t out{};
  for (int i = 0; i < 6; ++i) out.b[i] = static_cast<uint8_t>(address >> (8 * i));
  return out;
}

// The local radio to reach `target` from: the adapter that the device is
// paired with (connected as well, when several are), else one it is
// connected to; BDADDR_ANY when BlueZ knows none. Left to the kernel, the
// link leaves by the first adapter that is up, which on a computer with
// several radios may be one that has never paired the device.
bdaddr_t localRadioFor(uint64_t target) {
  bdaddr_t any{};
  std::vector<bluez::BluezObject> objects;
  if (bluez::readObjects(&objects) != 0) return any;
  const bluez::BluezObject* best = nullptr;
  int best_rank = 0;
  for (const auto& object : objects) {
    uint64_t address = 0;
    if (!object.is_device || !bluez::parseAddress(object.address, &address)) continue;
    if (address != target) continue;
    const int rank = (object.paired ? 2 : 0) + (object.connected ? 1 : 0);
    if (rank > best_rank) {
      best = &object;
      best_rank = rank;
    }
  }
  if (best == nullptr) return any;
  const size_t slash = best->path.rfind('/');
  const std::string adapter =
      !best->adapter.empty()
          ? best->adapter
          : (slash == std::string::npos ? std::string() : best->path.substr(0, slash));
  for (const auto& object : objects) {
    uint64_t address = 0;
    if (object.is_adapter && object.path == adapter &&
        bluez::parseAddress(object.address, &address)) {
      return toBdaddr(address);
    }
  }
  return any;
}

// RFCOMM channel of the first Serial Port (00001101-0000-1000-8000-00805F9B34FB)
// record of the device; 0 when the query fails or finds none.
uint8_t serialPortChannel(const bdaddr_t& source, const bdaddr_t& target) {
  // Without libbluetooth no query: the fallback channel is tried.
  if (bluez::libraries() == nullptr) return 0;
  const bluez::Libraries& bt = bluez::loaded();
  sdp_session_t* session = bt.sdp_connect(&source, &target, SDP_RETRY_IF_BUSY);
  if (session == nullptr) return 0;
  uuid_t service;
  bt.sdp_uuid16_create(&service, SERIAL_PORT_SVCLASS_ID);
  uint32_t range = 0x0000ffff;
  sdp_list_t* search = bt.sdp_list_append(nullptr, &service);
  sdp_list_t* attributes = bt.sdp_list_append(nullptr, &range);
  sdp_list_t* records = nullptr;
  uint8_t channel = 0;
  if (search != nullptr && attributes != nullptr &&
      bt.sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) ==
          0) {
    for (sdp_list_t* entry = records; entry != nullptr; entry = entry->next) {
      auto* record = static_cast<sdp_record_t*>(entry->data);
      sdp_list_t* protocols = nullptr;
      if (channel == 0 && bt.sdp_get_access_protos(record, &protocols) == 0) {
        const int port = bt.sdp_get_proto_port(protocols, RFCOMM_UUID);
        if (port >= 1 && port <= 30) channel = static_cast<uint8_t>(port);
        for (sdp_list_t* p = protocols; p != nullptr; p = p->next) {
          bt.sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
        }
        bt.sdp_list_free(protocols, nullptr);
      }
      bt.sdp_record_free(record);
    }
    bt.sdp_list_free(records, nullptr);
  }
  bt.sdp_list_free(search, nullptr);
  bt.sdp_list_free(attributes, nullptr);
  bt.sdp_close(session);
  return channel;
}

}  // namespace

int sockStartup(int* granted_major, int* granted_minor) {
  // Nothing to start on POSIX; report the version that was asked for.
  if (granted_major != nullptr) *granted_major = 2;
  if (granted_minor != nullptr) *granted_minor = 2;
  return 0;
}

void sockCleanup() {}

SocketHandle sockOpenRfcomm() {
  const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
  if (fd < 0) {
    t_last_error = errno;
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(fd);
}

int sockConnect(SocketHandle socket, uint64_t address) {
  const int fd = toFd(socket);
  if (fd < 0) return -1;
  sockaddr_rc source{};
  source.rc_family = AF_BLUETOOTH;
  source.rc_bdaddr = localRadioFor(address);
  const bdaddr_t any{};
  if (bacmp(&source.rc_bdaddr, &any) != 0 &&
      ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) < 0) {
    t_last_error = errno;
    return -1;
  }
  sockaddr_rc target{};
  target.rc_family = AF_BLUETOOTH;
  target.rc_bdaddr = toBdaddr(address);
  target.rc_channel = serialPortChannel(source.rc_bdaddr, target.rc_bdaddr);
  if (target.rc_channel == 0) target.rc_channel = kFallbackChannel;
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    t_last_error = errno;
    return -1;
  }
  return 0;
}

int sockSend(SocketHandle socket, const void* bytes, int length) {
  const int fd = toFd(socket);
  if (fd < 0) return -1;
  if (length < 0 || (bytes == nullptr && length > 0)) {
    t_last_error = EINVAL;
    return -1;
  }
  ssize_t sent;
  do {
    sent = ::send(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    t_last_error = errno;
    return -1;
  }
  return static_cast<int>(sent);
}

int sockSendAtTermination(SocketHandle socket, const void* bytes, int length) {
  const int fd = toFd(socket);
  if (fd < 0 || length < 0 || (bytes == nullptr && length > 0)) return -1;
  return static_cast<int>(
      ::send(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT));
}

RecvResult sockRecvByte(SocketHandle socket, uint8_t* byte, int timeout_ms) {
  const int fd = toFd(socket);
  if (fd < 0) return RecvResult::kError;
  return waitForByte(fd, byte, timeout_ms, &t_last_error);
}

void sockShutdown(SocketHandle socket) {
  const int fd = toFd(socket);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void sockClose(SocketHandle socket) {
  const int fd = toFd(socket);
  if (fd >= 0) ::close(fd);
}

int sockLastError() { return t_last_error; }

}  // namespace kvr::platform
