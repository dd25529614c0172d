#include "commands/firmware.h"

#include <cstdlib>

#include "bluetooth/bluetooth_manager.h"
#include "bluetooth/kestrabar_vr_device.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/task_memory.h"
#include "protocol/protocol.h"

namespace kvr {

namespace {

// The device's input, claimed by the reply reader while requests are
// answered, so the battery walk leaves the answer's bytes alone; released on
// every way out. A battery receive already under way is waited for (real
// time, at most kAnswerWaitMs) before anything is sent.
ReplyClaim claimReplyInput(KestrabarVRDevice* device) {
  return ReplyClaim(device != nullptr ? &device->input() : nullptr, kAnswerWaitMs);
}

// One byte of an answer, waiting no later than `deadline`; `byte` keeps its
// value when none came.
platform::RecvResult receiveAnswerByte(KestrabarVRDevice& device, uint8_t& byte,
                                       int64_t deadline_ms) {
  const int64_t left = deadline_ms - platform::realClockMs();
  if (left <= 0) return platform::RecvResult::kTimeout;
  uint8_t received = 0;
  const auto result = device.socket().recvByte(&received, static_cast<int>(left));
  if (result == platform::RecvResult::kByte) byte = received;
  return result;
}

// Equal unit for unit, as unsigned 16-bit values, ending at the same place.
// A missing expected version counts as the empty text.
bool sameVersion(const char16_t* expected, const char16_t* version) {
  static const char16_t kEmpty[1] = {0};
  if (expected == nullptr) expected = kEmpty;
  for (size_t i = 0;; ++i) {
    if (expected[i] != version[i]) return false;
    if (expected[i] == 0) return true;
  }
}

void sendRequest(BluetoothManager& manager, KestrabarVRDevice* device, uint8_t request) {
  const auto packet = protocol::requestPacket(request);
  if (device != nullptr) device->socket().forgetUnstartedLateAnswer();
  manager.io().sendRaw(device, packet.data(), static_cast<int32_t>(packet.size()));
}

// How the reading of one answer ended.
enum class Answer { kRead, kNone, kTimedOut };

// The body of readDeviceString, for a caller that holds the reply claim. An
// answer that does not come within the limit is given up on, and its bytes
// that come later are dropped by every receiver of the link.
Answer readAnswer(KestrabarVRDevice* device, char16_t* text) {
  text[0] = 0;
  if (device == nullptr) return Answer::kNone;
  // The whole answer, marker included, comes within the limit: a device that
  // keeps sending other bytes (battery levels) cannot hold the caller.
  const int64_t deadline_ms = platform::realClockMs() + kAnswerWaitMs;

  uint8_t byte = 0;
  for (;;) {
    if (!device->linked()) return Answer::kNone;
    const auto result = receiveAnswerByte(*device, byte, deadline_ms);
    logNarrow(LogLevel::kTrace, "Bluetooth : received value %d.\n", byte);
    if (result != platform::RecvResult::kByte) {
      logReceiveFailure(*device, result);
      if (result != platform::RecvResult::kTimeout) return Answer::kNone;
      device->socket().expectLateAnswer(false);
      return Answer::kTimedOut;
    }
    if (byte == protocol::kAnswerMarker) break;
  }

  logNarrow(LogLevel::kTrace, "Bluetooth : prepared to receive string.\n");
  size_t length = 0;
  bool truncated = false;
  for (;;) {
    if (!device->linked()) {
      text[0] = 0;
      return Answer::kNone;
    }
    const auto result = receiveAnswerByte(*device, byte, deadline_ms);
    if (result != platform::RecvResult::kByte) {
      logReceiveFailure(*device, result);
      text[0] = 0;
      if (result != platform::RecvResult::kTimeout) return Answer::kNone;
      device->socket().expectLateAnswer(true);
      return Answer::kTimedOut;
    }
    logNarrow(LogLevel::kTrace, "Bluetooth : received char : %c\n", byte);
    if (byte == protocol::kLineEnd || byte == 0) {
      text[length] = 0;
      if (truncated) {
        logNarrow(LogLevel::kWarning,
                  "Bluetooth : answer longer than %d characters, the rest was dropped\n",
                  static_cast<int>(kAnswerUnits - 1));
      }
      logWide(LogLevel::kInfo, u"Bluetooth : received string : %s\n", text);
      return Answer::kRead;
    }
    // Past the buffer the line is still read to its end, and dropped.
    if (length < kAnswerUnits - 1) {
      text[length++] = byte;
    } else {
      truncated = true;
    }
  }
}

}  // namespace

void readDeviceString(KestrabarVRDevice* device, char16_t* text) {
  const ReplyClaim claim = claimReplyInput(device);
  readAnswer(device, text);
}

char16_t* tryFirmwareUpdate(BluetoothManager& manager, KestrabarVRDevice* device,
                            const char16_t* expected, const uint8_t* request) {
  // No device, no version: "" would say that no update was needed.
  if (device == nullptr) {
    logNarrow(LogLevel::kWarning, "Bluetooth : no device given, no firmware request sent\n");
    return nullptr;
  }
  // From the allocator whose release function every host can reach
  // (CoTaskMemFree on Windows, free elsewhere).
  auto* result = static_cast<char16_t*>(platform::taskMemAlloc(kAnswerUnits * sizeof(char16_t)));
  if (result == nullptr) {
    logNarrow(LogLevel::kError, "Bluetooth : no memory for the firmware answer\n");
    return nullptr;
  }
  result[0] = 0;

  // The device's input belongs to the answer reader from before the first
  // request until the last answer.
  const ReplyClaim claim = claimReplyInput(device);
  sendRequest(manager, device, protocol::kVersionRequest);
  logNarrow(LogLevel::kInfo, "Bluetooth : version request sent\n");
  char16_t version[kAnswerUnits];
  // A version never read is not compared: the update request would go to a
  // device whose version is unknown, and "" would say that none was needed.
  if (readAnswer(device, version) == Answer::kTimedOut) {
    logWide(LogLevel::kWarning,
            u"Bluetooth : %s did not answer the version request, nothing more sent.\n",
            device->name());
    platform::taskMemFree(result);
    return nullptr;
  }

  if (sameVersion(expected, version)) {
    logNarrow(LogLevel::kInfo, "Bluetooth : no firmware update required\n");
    return result;
  }
  logNarrow(LogLevel::kInfo, "Bluetooth : a firmware update is required\n");
  manager.io().sendRaw(device, request, protocol::kUpdateRequestBytes);
  logNarrow(LogLevel::kInfo, "Bluetooth : update request sent\n");
  // "" says only that no update was needed: an update answer that was not
  // read (no link, a failed receive, no answer in time) gives null.
  const Answer answer = readAnswer(device, result);
  if (answer == Answer::kRead) return result;
  if (answer == Answer::kTimedOut) {
    logWide(LogLevel::kWarning, u"Bluetooth : %s did not answer the update request.\n",
            device->name());
  }
  platform::taskMemFree(result);
  return nullptr;
}

void stopUpdateMode(BluetoothManager& manager, KestrabarVRDevice* device) {
  sendRequest(manager, device, protocol::kLeaveUpdateMode);
  logNarrow(LogLevel::kInfo, "Bluetooth : disable update mode request sent\n");
}

}  // namespace kvr
