#include "bluetooth/device_io.h"

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "log/log.h"
#include "platform/clock.h"
#include "protocol/protocol.h"

namespace kvr {

namespace {

// The longest stop-timer sleep: about 24 days, far beyond any rumble, and
// small enough for every clock conversion.
constexpr double kMaxTimerMs = 2147483647.0;

int64_t timerSleepMs(float seconds) {
  const double ms = static_cast<double>(seconds) * 1000.0;
  if (!(ms > 0)) return 0;  // negative and not-a-number durations
  if (ms >= kMaxTimerMs) return static_cast<int64_t>(kMaxTimerMs);
  return static_cast<int64_t>(ms);
}

// The stop timers' call back into the device I/O that scheduled a stop.
void sendStopIfCurrent(void* io, KestrabarVRDevice* device, int32_t generation) {
  static_cast<DeviceIo*>(io)->stopRumbleIfCurrent(device, generation);
}

// Lists of up to this many devices are walked from a copy on the stack, so
// a command allocates nothing.
constexpr size_t kInlineDevices = 32;

}  // namespace

bool DeviceIo::sendToChannel(uint8_t kind, uint8_t power, float seconds, int32_t channel) {
  std::array<KestrabarVRDevice*, kInlineDevices> inline_copy;
  std::vector<KestrabarVRDevice*> heap_copy;
  size_t count = 0;
  if (!m_registry.copyChannel(channel, inline_copy, &heap_copy, &count)) return false;
  KestrabarVRDevice* const* devices =
      count <= kInlineDevices ? inline_copy.data() : heap_copy.data();
  for (size_t i = 0; i < count; ++i) sendCommand(kind, power, seconds, devices[i]);
  return true;
}

void DeviceIo::sendCommand(uint8_t kind, uint8_t power, float seconds, KestrabarVRDevice* device) {
  m_state.noteCommandAt(platform::clockNowNs());
  const auto packet = protocol::commandPacket(kind, power);
  if (device == nullptr || !device->linked()) return;

  // A timed rumble owns the device's stop from the moment it is sent: a stop
  // still waiting for an earlier timed rumble then sends nothing. The
  // generation moves before the send, so a timer that wakes during it finds
  // it moved. An untimed rumble leaves it alone: a game that changes the
  // strength within a timed effect still has it ended at the time it asked.
  const bool timed = kind == protocol::kRumble && seconds != 0.0f;
  const int32_t generation = timed ? device->nextRumbleGeneration() : 0;
  if (device->sendOrUnlink(packet.data(), static_cast<int>(packet.size())) < 0) {
    logWide(LogLevel::kWarning, u"Bluetooth : sent error to %s.\n", device->name());
    reportLinkChange(device);
    return;
  }
  logWide(LogLevel::kTrace, u"Bluetooth : sent successful to %s.\n", device->name());

  if (timed) {
    try {
      scheduleRumbleStop(RumbleStopSender{sendStopIfCurrent, this}, device, generation,
                         platform::clockNowNs() + timerSleepMs(seconds) * 1000000);
    } catch (const std::exception&) {
      // No memory for it: the rumble runs on until the next command ends it.
      logNarrow(LogLevel::kWarning, "Bluetooth : could not start a rumble stop timer\n");
    }
  }
}

int32_t DeviceIo::sendRaw(KestrabarVRDevice* device, const uint8_t* bytes, int32_t length) {
  if (device == nullptr || !device->linked()) return -1;
  // A negative length, or a null buffer with bytes to send, sends nothing.
  if (length < 0 || (bytes == nullptr && length > 0)) {
    logWide(LogLevel::kWarning, u"Bluetooth : no bytes to send to %s (length %d), nothing sent.\n",
            device->name(), static_cast<int>(length));
    return -1;
  }
  static const uint8_t kNothing = 0;
  const int sent = device->sendOrUnlink(bytes != nullptr ? bytes : &kNothing, length);
  if (sent < 0) {
    logWide(LogLevel::kWarning, u"Bluetooth : sent error to %s.\n", device->name());
    reportLinkChange(device);
    return -1;
  }
  logWide(LogLevel::kTrace, u"Bluetooth : sent successful to %s.\n", device->name());
  return sent;
}

void DeviceIo::stopRumbleIfCurrent(KestrabarVRDevice* device, int32_t generation) {
  // A later timed rumble owns the stop; an unlinked device gets nothing.
  if (device->rumbleGeneration() == generation) sendCommand(protocol::kRumble, 0, 0.0f, device);
}

}  // namespace kvr
