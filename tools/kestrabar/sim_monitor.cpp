/*
 * Records the packets that the library sends to simulated devices and words them for people. A
 * detached thread polls the devices and appends each packet, with the time it was taken, to its
 * device's list. The lists only grow; an index per device marks how far callers have taken them,
 * so the full history stays readable. Readers get copies made under the mutex the thread appends
 * under, and describe then works on such a copy without locking.
 */
#include "sim_monitor.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "protocol/protocol.h"

namespace kestrabar {

namespace {

namespace protocol = kvr::protocol;

// The size test comes first because std::equal reads N bytes from the vector without checking its
// end.
template <size_t N>
bool equals(const std::vector<unsigned char>& bytes, const std::array<uint8_t, N>& packet) {
  return bytes.size() == N && std::equal(packet.begin(), packet.end(), bytes.begin());
}

enum class Kind { Kick, Rumble, KeepAlive, Other };

struct Event {
  Kind kind = Kind::Other;
  int power = 0;
  double at = 0.0;  // simulated seconds
  std::string text;
};

std::string hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += byte;
  }
  if (bytes.size() > 8) text += " ...";
  return text;
}

// Kicks, rumbles and keep-alives get no text, since describe words them from kind and power. An
// update request is known by its length alone, so the exact packet comparisons come before it.
Event decode(const DeviceWrite& write, double at) {
  Event event;
  event.at = at;
  const std::vector<unsigned char>& b = write.bytes;
  const bool prefixed =
      b.size() >= protocol::kCommandPrefix.size() &&
      std::equal(protocol::kCommandPrefix.begin(), protocol::kCommandPrefix.end(), b.begin());
  if (b.size() == 1 && b[0] == protocol::kPingByte) {
    event.kind = Kind::KeepAlive;
  } else if (prefixed && b.size() == protocol::kCommandPacketBytes &&
             (b[2] == protocol::kKick || b[2] == protocol::kRumble)) {
    event.kind = b[2] == protocol::kKick ? Kind::Kick : Kind::Rumble;
    event.power = b[3];
  } else if (equals(b, protocol::requestPacket(protocol::kVersionRequest))) {
    event.text = "version request";
  } else if (equals(b, protocol::requestPacket(protocol::kLeaveUpdateMode))) {
    event.text = "leave update mode";
  } else if (b.size() == protocol::kUpdateRequestBytes) {
    event.text = "update request (" + std::to_string(b.size()) + " bytes)";
  } else {
    event.text = std::to_string(b.size()) + " bytes " + hex(b);
  }
  return event;
}

}  // namespace

void SimMonitor::start(const SimExports& sim, int count, double scale) {
  m_sim = sim;
  m_count = count;
  m_scale = scale > 0 ? scale : 1.0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writes.assign(static_cast<size_t>(count), {});
    m_taken.assign(static_cast<size_t>(count), 0);
  }
  // The thread reads the count, the scale's sibling fields and the list sizes as set above, so it
  // starts last.
  if (count > 0 && m_sim.TakeWrite != nullptr) std::thread([this] { loop(); }).detach();
}

void SimMonitor::loop() {
  // Runs until the process ends; the monitor outlives every caller.
  std::vector<unsigned char> buffer(4096);
  for (;;) {
    bool any = false;
    for (int id = 0; id < m_count; ++id) {
      const int length = m_sim.TakeWrite(id, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (length == -2) {
        // A write larger than the buffer stays queued: grow and take it again.
        if (buffer.size() < (1u << 20)) buffer.resize(buffer.size() * 4);
        // The buffer grows from 4096 by fours up to 1048576 bytes. Counting this as activity skips
        // the sleep, so the retry comes on the next pass at once.
        any = true;
        continue;
      }
      if (length < 0) continue;
      any = true;
      DeviceWrite write{std::chrono::steady_clock::now(),
                        std::vector<unsigned char>(buffer.begin(), buffer.begin() + length)};
      // Locked only for the append, so readers are not held up while the devices are polled.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_writes[static_cast<size_t>(id)].push_back(std::move(write));
    }
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Copies the writes from the taken index on: with 5 stored and 3 taken it returns the last 2, and
// `take` moves the index to 5. An unknown device, or a call before start, gives an empty list.
std::vector<DeviceWrite> SimMonitor::untaken(int device, bool take) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (device < 0 || device >= static_cast<int>(m_writes.size())) return {};
  const auto& writes = m_writes[static_cast<size_t>(device)];
  size_t& taken = m_taken[static_cast<size_t>(device)];
  std::vector<DeviceWrite> out(writes.begin() + static_cast<std::ptrdiff_t>(taken), writes.end());
  if (take) taken = writes.size();
  return out;
}

std::vector<DeviceWrite> SimMonitor::take(int device) { return untaken(device, true); }

std::vector<DeviceWrite> SimMonitor::peek(int device) { return untaken(device, false); }

std::vector<DeviceWrite> SimMonitor::all(int device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (device < 0 || device >= static_cast<int>(m_writes.size())) return {};
  return m_writes[static_cast<size_t>(device)];
}

void SimMonitor::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t i = 0; i < m_writes.size(); ++i) m_taken[i] = m_writes[i].size();
}

std::string SimMonitor::describe(const std::vector<DeviceWrite>& writes) const {
  if (writes.empty()) return "nothing";
  std::vector<Event> events;
  const auto start = writes.front().when;
  for (const DeviceWrite& write : writes) {
    const double real = std::chrono::duration<double>(write.when - start).count();
    // Times count from the first write in simulated seconds: 0.05 s real at scale 20 is 1.0 s.
    events.push_back(decode(write, real * m_scale));
  }
  // Pair each kick with the kick of power 0 right behind it, and each rumble
  // with the stop that follows it; keep-alive bytes may come in between.
  std::vector<bool> used(events.size(), false);
  std::vector<std::string> parts;
  int keep_alives = 0;
  auto flushKeepAlives = [&] {
    if (keep_alives == 1) parts.push_back("keep-alive");
    if (keep_alives > 1) parts.push_back("keep-alive x" + std::to_string(keep_alives));
    keep_alives = 0;
  };
  for (size_t i = 0; i < events.size(); ++i) {
    // A paired stop is skipped before the flush, so keep-alives on both sides of it join one
    // count: rumble, two pings, stop, ping ends in "keep-alive x3".
    if (used[i]) continue;
    const Event& event = events[i];
    if (event.kind == Kind::KeepAlive) {
      ++keep_alives;
      continue;
    }
    flushKeepAlives();
    if (event.kind == Kind::Kick) {
      std::string text = "kick " + std::to_string(event.power);
      // The first unused event that is no keep-alive decides; anything but a kick of power 0
      // leaves this kick unpaired.
      for (size_t j = i + 1; j < events.size(); ++j) {
        if (used[j] || events[j].kind == Kind::KeepAlive) continue;
        if (events[j].kind == Kind::Kick && events[j].power == 0 && event.power != 0) {
          used[j] = true;
        }
        break;
      }
      parts.push_back(text);
    } else if (event.kind == Kind::Rumble) {
      if (event.power == 0) {
        parts.push_back("rumble stop");
        continue;
      }
      std::string text = "rumble " + std::to_string(event.power);
      // Kicks and other packets are passed over here, but the next rumble decides. With rumble 100
      // at 0 s, rumble 204 at 0.5 s and a stop at 1.5 s, only the second gets a length, 1.0 s.
      for (size_t j = i + 1; j < events.size(); ++j) {
        if (used[j] || events[j].kind != Kind::Rumble) continue;
        if (events[j].power == 0) {
          used[j] = true;
          char length[32];
          std::snprintf(length, sizeof length, " for %.1f s", events[j].at - event.at);
          text += length;
        }
        break;
      }
      parts.push_back(text);
    } else {
      parts.push_back(event.text);
    }
  }
  // Keep-alives at the very end have no later event to flush them.
  flushKeepAlives();
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += ", ";
    joined += part;
  }
  return joined;
}

}  // namespace kestrabar
