// firmware: the version request and the update request (TryFirmwareUpdate).
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "commands/commands.h"
#include "interrupt.h"
#include "protocol/protocol.h"

namespace kestrabar {

namespace {

constexpr size_t kUpdateRequestBytes = kvr::protocol::kUpdateRequestBytes;
// The library's answer buffer holds 99 characters.
constexpr size_t kVersionLimit = 99;

// The 100-byte update request: zeros, or the file given with --request.
std::vector<uint8_t> updateRequest(const Invocation& call) {
  std::vector<uint8_t> request(kUpdateRequestBytes, 0);
  if (!call.has("--request")) return request;
  const std::string file = call.value("--request");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UsageError("cannot read the update request " + file + ": " + std::strerror(errno));
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (bytes.size() != kUpdateRequestBytes) {
    throw UsageError("the update request " + file + " must hold exactly " +
                     std::to_string(kUpdateRequestBytes) + " bytes (it holds " +
                     std::to_string(bytes.size()) + ")");
  }
  request.assign(bytes.begin(), bytes.end());
  return request;
}

// A device answers its version as bytes, one unit each: the version to
// compare with is plain ASCII.
std::vector<KestrabarWChar> parseVersion(const std::string& text) {
  bool plain = text.size() <= kVersionLimit;
  for (char c : text) plain = plain && c >= 0x20 && c < 0x7F;
  if (!plain) {
    throw UsageError("VERSION must be at most 99 printable ASCII characters, not '" + text + "'");
  }
  std::vector<KestrabarWChar> units(text.begin(), text.end());
  units.push_back(0);
  return units;
}

// The answer's units as UTF-8 text; each unit is one byte the device sent.
std::string answerText(const KestrabarWChar* units) {
  std::string text;
  for (; *units != 0; ++units) {
    const unsigned unit = *units;
    if (unit < 0x80) {
      text.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      text.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      text += "?";
    }
  }
  return text;
}

// What TryFirmwareUpdate gave: its text, or that it returned null.
struct FirmwareAnswer {
  bool returned_null = false;
  std::string text;
};

// Whether the simulated device received an update request since the last
// look at what it received.
bool updateRequestReached(Session& session, const std::string& name) {
  for (const DeviceWrite& write : session.monitor().peek(session.simulatedId(name))) {
    if (write.bytes.size() == kUpdateRequestBytes) return true;
  }
  return false;
}

int runFirmware(Session& session, const std::string& wanted, const std::string& version,
                const std::vector<KestrabarWChar>& expected, const std::vector<uint8_t>& request) {
  std::string name;
  if (!firstDevice(session, wanted, "firmware", &name)) return kExitFailure;
  KestrabarDevice device = session.api().GetFirstDevice();
  session.monitor().clear();
  // The library waits for the device's answer; the tool gives up after
  // --wait seconds and leaves the call to itself.
  auto* answer = new std::promise<FirmwareAnswer>();
  std::future<FirmwareAnswer> result = answer->get_future();
  const Exports api = session.api();
  std::thread([api, device, expected, request, answer] {
    KestrabarWChar* text = api.TryFirmwareUpdate(device, expected.data(), request.data());
    FirmwareAnswer got;
    got.returned_null = text == nullptr;
    if (text != nullptr) got.text = answerText(text);
    freeLibraryText(text);  // CoTaskMemFree on Windows, free elsewhere
    answer->set_value(got);
  }).detach();
  const double limit = session.options().wait_s / session.scale() + 1.0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (interrupted()) return kExitFailure;
    if (std::chrono::steady_clock::now() >= until) {
      complain("kestrabar: firmware: " + name + " did not answer\n");
      return kExitFailure;
    }
  }
  const FirmwareAnswer got = result.get();
  if (got.returned_null) {
    complain("kestrabar: firmware: " + name + ": the device did not answer\n");
    return kExitFailure;
  }
  // Let the monitor take what the device received.
  if (session.simulating()) session.sleepLibrary(0.5);
  const std::string call = "TryFirmwareUpdate(" + name + ", \"" + version + "\"): ";
  int code = kExitOk;
  if (!got.text.empty()) {
    say(call + "the device runs another version; update request sent; the device answered \"" +
        got.text + "\"\n");
  } else if (!session.simulating()) {
    // An empty answer: the versions are the same, or the link failed on
    // the way; only the device's side could tell.
    say(call + "empty answer: the device runs " + version +
        " and needs no update, unless its link failed\n");
  } else {
    if (updateRequestReached(session, name)) {
      complain("kestrabar: firmware: " + name +
               " runs another version and did not answer the update request\n");
      code = kExitFailure;
    } else {
      say(call + "the device runs " + version + "; no update required\n");
    }
  }
  if (session.simulating()) {
    say("Received by the simulated devices:\n");
    session.showReceived(session.snapshot().devices, false);
  }
  return code;
}

}  // namespace

Command firmwareCommand() {
  return {"firmware",
          "firmware DEVICE VERSION [--request FILE]",
          "compare the firmware version and ask for an update (TryFirmwareUpdate)",
          "Asks DEVICE (the first device, see test) for its firmware version; when it is\n"
          "not VERSION, sends the 100-byte update request and shows the answer.\n"
          "  --request FILE  the update request, exactly 100 bytes (default: zeros)\n",
          2,
          2,
          {{"--request", true}},
          [](const Invocation& call) -> Runner {
            const std::string wanted = call.args[0];
            const std::string version = call.args[1];
            const std::vector<KestrabarWChar> expected = parseVersion(version);
            const std::vector<uint8_t> request = updateRequest(call);
            return [=](Session& session) {
              return runFirmware(session, wanted, version, expected, request);
            };
          }};
}

}  // namespace kestrabar
