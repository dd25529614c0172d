/*
 * Plays the device side of the simulated links on one shared State. A library send arrives in
 * deviceReceived, which queues a copy for the test, wakes the waiting takers and may answer with a
 * firmware line on the same link; takeFrontWrite later hands the copy out. Bytes injected by a
 * test go the other way, through currentDeviceFd and writeDeviceEnd. A link cut by cutLinks keeps
 * its map entry until the library closes the socket.
 */
#include "platform/sim/sim_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sim/sim_net.h"
#include "protocol/protocol.h"

namespace kvr::sim {

namespace {

// The library's request for the firmware version.
constexpr auto kVersionRequest = protocol::requestPacket(protocol::kVersionRequest);

void answerLine(int device_fd, const std::string& text) {
  std::string line;
  line.reserve(text.size() + 2);
  line += static_cast<char>(protocol::kAnswerMarker);
  line += text;
  line += static_cast<char>(protocol::kLineEnd);
  writeDeviceEnd(device_fd, line.data(), line.size());
}

}  // namespace

State& state() {
  static State* const s = [] {
    auto* created = new State;
    for (int i = 0; i < kMaxRadios; ++i) created->radios[i].index = i;
    return created;
  }();
  return *s;
}

Device* findDevice(State& s, int id) {
  if (id < 0 || static_cast<size_t>(id) >= s.devices.size()) return nullptr;
  return s.devices[static_cast<size_t>(id)];
}

Device* findDeviceByAddress(State& s, uint64_t address) {
  if (address < kFirstAddress) return nullptr;
  const uint64_t id = address - kFirstAddress;
  if (id >= s.devices.size()) return nullptr;
  return s.devices[static_cast<size_t>(id)];
}

const Link* currentLink(State& s, const Device& device) {
  const Link* newest = nullptr;
  for (const auto& [fd, link] : s.links) {
    if (link.device != device.id || link.shut || link.device_fd < 0) continue;
    // The map has no order, so the sequence given at connect decides: of links 3 and 7, 7 wins.
    if (newest == nullptr || link.sequence > newest->sequence) newest = &link;
  }
  return newest;
}

int currentDeviceFd(State& s, const Device& device) {
  const Link* link = currentLink(s, device);
  return link != nullptr ? link->device_fd : -1;
}

bool writeDeviceEnd(int device_fd, const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    // A full socket buffer ends the call with false, though earlier bytes may have gone out: of 10
    // bytes, 6 can be taken and 4 refused.
    const ssize_t n = send(device_fd, p, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void drainDeviceEnd(int device_fd) {
  uint8_t sink[4096];
  // deviceReceived gets the bytes from the sender's buffer, so this copy is surplus; left unread
  // it would fill the socket until the library's send blocked.
  for (;;) {
    const ssize_t n = recv(device_fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void cutLinks(State& s, const Device& device) {
  for (auto& [fd, link] : s.links) {
    if (link.device != device.id || link.device_fd < 0) continue;
    shutdown(link.device_fd, SHUT_RDWR);
    close(link.device_fd);
    // Keeps a second cut and sockClose from closing this number after it has been reused.
    link.device_fd = -1;
  }
}

void deviceReceived(State& s, Device& device, int device_fd, const uint8_t* bytes, size_t length) {
  device.writes.emplace_back(bytes, bytes + length);
  if (device.writes.size() > kMaxQueuedWrites) device.writes.pop_front();
  s.written.notify_all();

  if (!device.has_firmware) return;
  // The content is compared only at equal length; an update request is then recognised by its
  // length alone.
  const bool version_request = length == kVersionRequest.size() &&
                               std::equal(bytes, bytes + length, kVersionRequest.begin());
  if (version_request) {
    answerLine(device_fd, device.firmware);
  } else if (length == static_cast<size_t>(protocol::kUpdateRequestBytes)) {
    answerLine(device_fd, protocol::kUpdateAccepted);
  }
}

int takeFrontWrite(Device& device, unsigned char* buffer, int capacity) {
  const std::vector<uint8_t>& write = device.writes.front();
  const int length = static_cast<int>(write.size());
  if (length > capacity || (buffer == nullptr && length > 0)) return -2;
  if (length > 0) std::memcpy(buffer, write.data(), write.size());
  // Last, since `write` refers to the element removed here.
  device.writes.pop_front();
  return length;
}

}  // namespace kvr::sim
