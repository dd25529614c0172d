// Firmware requests and parameters: the request bytes, the version
// comparison, the answer reader with its marker, time limit, length limit
// and failure exits.
#include "commands/firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "commands_rig.h"
#include "protocol/protocol.h"
#include "test_support.h"

namespace kvr {
namespace {

using test::Bytes;
using test::CommandRig;
using test::SimDevice;
using test::takeAll;
using test::takeWrite;

// Passed to the rig of each test. The wait for an answer does not shrink with it: the
// silent-device test below expects nearly the full kAnswerWaitMs in real milliseconds.
constexpr double kScale = 20.0;

// The public calls take an opaque handle, which here is the record's own address, so it is good
// only as long as the record exists.
KestrabarDevice handle(const SimDevice& d) { return reinterpret_cast<KestrabarDevice>(d.record); }

// The whole packet as the device receives it, unlike the constant of the same name in protocol,
// which is only the code byte inside it.
const Bytes kVersionRequest = test::requestBytes(protocol::kVersionRequest);

// TryFirmwareUpdate takes no length for the update request, so the buffer must hold the full 100
// bytes that the tests expect to be written.
Bytes updateRequest() {
  Bytes request(100);
  // As 7 and 256 share no factor, the 100 values all differ: 36 gives 252, 37 wraps to 3. A
  // shifted, cut or reordered write therefore cannot compare equal, and the 0 in front shows that
  // a zero byte does not end the request.
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i * 7);
  return request;
}

// Calls TryFirmwareUpdate and returns its text as UTF-8, freeing it.
std::string tryUpdate(const SimDevice& d, const char16_t* expected, const Bytes& request) {
  // The caller owns the returned text and releases it with free. Null and empty text are different
  // results: null means an answer was missing, empty means no update is needed.
  char16_t* answer = TryFirmwareUpdate(handle(d), expected, request.data());
  // Not an ASSERT, because those need a function that returns void. The "(null)" text then makes
  // the caller's comparison fail without reading through a null pointer.
  EXPECT_NE(answer, nullptr);
  if (answer == nullptr) return "(null)";
  std::string text = toUtf8(answer);
  std::free(answer);
  return text;
}

// Firmware devices are linked but in no channel list, as a maintenance tool
// would reach them through a handle.
class Firmware : public ::testing::Test {
 protected:
  CommandRig rig{kScale};
};

TEST_F(Firmware, EqualVersionNeedsNoUpdate) {
  SimDevice d = rig.link("KestrabarVR F", {});
  KestrabarSimSetFirmware(d.id, "1.2");
  test::LogCapture log;
  EXPECT_EQ(tryUpdate(d, u"1.2", updateRequest()), "");
  // Only the version request went out: equal versions end the call before the update bytes are
  // written.
  EXPECT_EQ(takeAll(d), std::vector<Bytes>{kVersionRequest});
  // Comparing the whole text fixes the order of the steps too. Value 189 is the answer marker, and
  // the line feed that ends the answer is itself logged as a character, hence the doubled line
  // end.
  EXPECT_EQ(test::withoutPipeLines(log.text()),
            "IsAlive : 1\n"
            "Bluetooth : sent successful to KestrabarVR F.\n"
            "Bluetooth : version request sent\n"
            "Bluetooth : received value 189.\n"
            "Bluetooth : prepared to receive string.\n"
            "Bluetooth : received char : 1\n"
            "Bluetooth : received char : .\n"
            "Bluetooth : received char : 2\n"
            "Bluetooth : received char : \n\n"
            "Bluetooth : received string : 1.2\n"
            "Bluetooth : no firmware update required\n");
  // The claim on the device's replies must be given back on every way out, as the battery thread
  // reads from the same socket.
  EXPECT_FALSE(d.record->input().replyClaimed());
}

// Versions are compared as text, not as numbers: "1.2.0" differs from "1.2", so the update request
// goes out. The result is the second answer, "OK", not the version read first.
TEST_F(Firmware, DifferentVersionSendsTheRequestAndReturnsTheNextAnswer) {
  SimDevice d = rig.link("KestrabarVR F", {});
  KestrabarSimSetFirmware(d.id, "1.2.0");
  test::LogCapture log;
  const Bytes request = updateRequest();
  EXPECT_EQ(tryUpdate(d, u"1.2", request), "OK");
  EXPECT_EQ(takeAll(d), (std::vector<Bytes>{kVersionRequest, request}));
  EXPECT_TRUE(
      log.contains("Bluetooth : a firmware update is required\n"
                   "Bluetooth : sent successful to KestrabarVR F.\n"
                   "Bluetooth : update request sent\n"));
  EXPECT_TRUE(log.contains("Bluetooth : received string : OK\n"));
  EXPECT_FALSE(log.contains("no firmware update required"));
}

TEST_F(Firmware, BytesBeforeTheMarkerAreLoggedAndIgnored) {
  SimDevice d = rig.link("KestrabarVR F", {});
  // Line feed and zero end an answer, but only after the marker. Sent ahead of the request, these
  // bytes are read first and must not be taken for an empty version.
  const unsigned char early[] = {7, 0x0A, 0};
  ASSERT_EQ(KestrabarSimSend(d.id, early, sizeof early), 3);
  KestrabarSimSetFirmware(d.id, "2.0");
  test::LogCapture log;
  EXPECT_EQ(tryUpdate(d, u"2.0", updateRequest()), "");
  EXPECT_TRUE(
      log.contains("Bluetooth : received value 7.\n"
                   "Bluetooth : received value 10.\n"
                   "Bluetooth : received value 0.\n"
                   "Bluetooth : received value 189.\n"
                   "Bluetooth : prepared to receive string.\n"));
  EXPECT_TRUE(log.contains("Bluetooth : no firmware update required\n"));
}

TEST_F(Firmware, UnansweredVersionRequestSendsNothingMoreAndGivesNull) {
  SimDevice d = rig.link("KestrabarVR silent", {});
  // An empty expected version equals the empty text of a version never read:
  // it must not count as "no update needed" either.
  for (const char16_t* expected : {u"1.4.2", u""}) {
    SCOPED_TRACE(toUtf8(expected));
    test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TryFirmwareUpdate(handle(d), expected, updateRequest().data()), nullptr);
    const int64_t waited = test::realMsSince(start);
    // The 100 ms below the limit allow for timer inaccuracy, the 3 s above it for a busy machine.
    EXPECT_GE(waited, kAnswerWaitMs - 100);
    EXPECT_LT(waited, kAnswerWaitMs + 3000);
    EXPECT_EQ(takeAll(d), std::vector<Bytes>{kVersionRequest});
    EXPECT_TRUE(
        log.contains("Bluetooth : received value 0.\n"
                     "Bluetooth : recv timed out from KestrabarVR silent.\n"
                     "Bluetooth : KestrabarVR silent did not answer the version request, nothing "
                     "more sent.\n"));
    EXPECT_EQ(log.count("did not answer"), 1);
    // This matches both "a firmware update is required" and "no firmware update required", so
    // neither decision may be logged without a version.
    EXPECT_FALSE(log.contains("firmware update"));
    EXPECT_FALSE(d.record->input().replyClaimed());
    // Running out of time is no link failure: the device stays linked and can be asked again.
    EXPECT_TRUE(d.record->linked());
  }
}

TEST_F(Firmware, UnansweredUpdateRequestGivesNull) {
  SimDevice d = rig.link("KestrabarVR F", {});
  // The version answer is there; the update request gets none.
  const unsigned char version[] = {protocol::kAnswerMarker, '1', '.', '0', '\n'};
  // Queued before the call, so the first reader finds "1.0" at once. It differs from "2.0", so the
  // update request is sent, and only the second reader runs into the limit.
  ASSERT_EQ(KestrabarSimSend(d.id, version, sizeof version), 5);
  test::LogCapture log;
  const Bytes request = updateRequest();
  EXPECT_EQ(TryFirmwareUpdate(handle(d), u"2.0", request.data()), nullptr);
  EXPECT_EQ(takeAll(d), (std::vector<Bytes>{kVersionRequest, request}));
  EXPECT_TRUE(log.contains("Bluetooth : a firmware update is required\n"));
  EXPECT_TRUE(log.contains("Bluetooth : KestrabarVR F did not answer the update request.\n"));
  EXPECT_FALSE(d.record->input().replyClaimed());
}

// An answer that comes after its limit, marker to line end, is dropped by
// whoever receives next; the bytes after it are received as they are.
TEST_F(Firmware, LateAnswerIsNeverReceivedAsOtherBytes) {
  // The 42 at the end shows where dropping must stop. In the second case the reader has already
  // taken the marker and 'O', so 'K' and the line feed must still be recognised as the rest of
  // that answer. In the third, 5 comes before the marker and is kept, while the marker, 'O' and 0
  // go.
  const struct {
    const char* name;
    Bytes before_limit;  // sent while the reader waits
    Bytes after_limit;
  } cases[] = {
      {"whole answer late", {}, {protocol::kAnswerMarker, 'O', 'K', '\n', 42}},
      {"answer cut by the limit", {protocol::kAnswerMarker, 'O'}, {'K', '\n', 42}},
      {"zero ends the late answer", {}, {5, protocol::kAnswerMarker, 'O', 0, 42}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDevice d = rig.link(std::string("KestrabarVR ") + c.name, {});
    if (!c.before_limit.empty()) {
      ASSERT_EQ(
          KestrabarSimSend(d.id, c.before_limit.data(), static_cast<int>(c.before_limit.size())),
          static_cast<int>(c.before_limit.size()));
    }
    // No update request is needed: without a complete version answer the call returns null before
    // it would use one.
    EXPECT_EQ(TryFirmwareUpdate(handle(d), u"1.0", nullptr), nullptr);
    ASSERT_EQ(KestrabarSimSend(d.id, c.after_limit.data(), static_cast<int>(c.after_limit.size())),
              static_cast<int>(c.after_limit.size()));
    Bytes received;
    uint8_t byte = 0;
    // Reads through the device's own socket, where late answers are dropped, until 200 ms pass
    // without a byte.
    while (d.record->socket().recvByte(&byte, 200) == platform::RecvResult::kByte) {
      received.push_back(byte);
    }
    const Bytes expected = c.after_limit.front() == 5 ? Bytes{5, 42} : Bytes{42};
    EXPECT_EQ(received, expected);
  }
}

// The dropping of a late answer that the first call leaves pending must not swallow the answer to
// the second request.
TEST_F(Firmware, NextRequestTakesTheNextAnswerAfterAnUnansweredOne) {
  SimDevice d = rig.link("KestrabarVR F", {});
  EXPECT_EQ(TryFirmwareUpdate(handle(d), u"1.0", nullptr), nullptr);
  // The device answers from now on: the next call reads its own answer.
  KestrabarSimSetFirmware(d.id, "1.0");
  EXPECT_EQ(tryUpdate(d, u"1.0", updateRequest()), "");
}

TEST_F(Firmware, DeviceNotConnectedSendsNothing) {
  SimDevice d = rig.unlinked("KestrabarVR off", {});
  test::LogCapture log;
  // No version and no update answer read: not "no update needed".
  EXPECT_EQ(TryFirmwareUpdate(handle(d), u"1.0", updateRequest().data()), nullptr);
  // The missing "sent successful" line shows that nothing was written. The version text stays
  // empty and differs from "1.0", so the call goes on to the update step and returns null there.
  EXPECT_EQ(test::withoutPipeLines(log.text()),
            "IsAlive : 1\n"
            "Bluetooth : version request sent\n"
            "Bluetooth : a firmware update is required\n"
            "Bluetooth : update request sent\n");
  EXPECT_FALSE(d.record->input().replyClaimed());

  test::LogCapture empty_log;
  // With an empty expected version the unread version compares equal, so the result is empty text.
  // A linked device that stays silent gives null for the same argument.
  EXPECT_EQ(tryUpdate(d, u"", updateRequest()), "");
  EXPECT_TRUE(empty_log.contains("Bluetooth : no firmware update required\n"));
}

TEST_F(Firmware, NullArgumentsAreNeutral) {
  SimDevice d = rig.link("KestrabarVR F", {});
  KestrabarSimSetFirmware(d.id, "1.0");
  test::LogCapture log;
  // A missing expected version counts as empty; a missing update request
  // sends nothing, so no answer comes.
  EXPECT_EQ(TryFirmwareUpdate(handle(d), nullptr, nullptr), nullptr);
  // The empty expected version differs from "1.0", so the call reaches the update step, but the
  // null request adds no write.
  EXPECT_EQ(takeAll(d), std::vector<Bytes>{kVersionRequest});
  EXPECT_TRUE(log.contains("nothing sent"));
  EXPECT_TRUE(log.contains("did not answer the update request"));

  // No device: no version read, so never "no update needed".
  test::LogCapture no_device;
  // The cast is needed: the list must deduce a single element type, and a bare nullptr would have
  // a type of its own.
  for (const char16_t* expected : {u"1.0", u"", static_cast<const char16_t*>(nullptr)}) {
    EXPECT_EQ(TryFirmwareUpdate(nullptr, expected, updateRequest().data()), nullptr);
  }
  EXPECT_EQ(no_device.count("Bluetooth : no device given, no firmware request sent\n"), 3);
}

TEST_F(Firmware, LongAnswerKeepsItsFirst99CharactersAndDropsTheRest) {
  SimDevice d = rig.link("KestrabarVR F", {});
  std::string line(150, 'x');
  // The letters repeat only every 26 places, so a lost or doubled character shows. The last one
  // kept, at index 98, is 'u' (98 % 26 = 20).
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  Bytes bytes;
  bytes.push_back(protocol::kAnswerMarker);
  for (char c : line) bytes.push_back(static_cast<uint8_t>(c));
  bytes.push_back('\n');
  // A second answer right behind the long line, ended by a zero instead of a line feed; both
  // endings are accepted.
  bytes.push_back(protocol::kAnswerMarker);
  bytes.push_back('Z');
  bytes.push_back(0);
  ASSERT_EQ(KestrabarSimSend(d.id, bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));

  // Guard units past the buffer stay untouched.
  char16_t text[kAnswerUnits + 8];
  for (char16_t& unit : text) unit = 0x7777;
  readDeviceString(d.record, text);
  // One unit of the buffer is kept for the terminating zero, so the text holds at most
  // kAnswerUnits - 1 characters.
  EXPECT_EQ(toUtf8(text), line.substr(0, kAnswerUnits - 1));
  for (size_t i = kAnswerUnits; i < kAnswerUnits + 8; ++i) EXPECT_EQ(text[i], 0x7777);
  EXPECT_FALSE(d.record->input().replyClaimed());

  // The rest of the long line was consumed: the next answer is the next line.
  readDeviceString(d.record, text);
  EXPECT_EQ(toUtf8(text), "Z");
}

// Each byte becomes one unit, with no UTF-8 decoding and no sign extension: 0xE9 must give U+00E9,
// where a signed char would widen to 0xFFE9.
TEST_F(Firmware, HighBytesBecomeTheUnitsOfTheSameValue) {
  SimDevice d = rig.link("KestrabarVR F", {});
  const unsigned char bytes[] = {protocol::kAnswerMarker, 0xE9, 0x80, 0xFF, '\n'};
  ASSERT_EQ(KestrabarSimSend(d.id, bytes, sizeof bytes), 5);
  char16_t text[kAnswerUnits];
  readDeviceString(d.record, text);
  EXPECT_EQ(std::u16string(text), std::u16string(u"\u00E9\u0080\u00FF"));
}

TEST_F(Firmware, LinkLostWhileWaitingEndsTheReaderAndClearsTheFlag) {
  SimDevice d = rig.link("KestrabarVR F", {});
  // Half an answer, then the device goes away.
  const unsigned char half[] = {protocol::kAnswerMarker, 'a', 'b'};
  ASSERT_EQ(KestrabarSimSend(d.id, half, sizeof half), 3);
  test::LogCapture log;
  char16_t text[kAnswerUnits];
  std::atomic<bool> done{false};
  std::atomic<pid_t> reader_id{0};
  std::thread reader([&] {
    reader_id = test::threadId();
    readDeviceString(d.record, text);
    done = true;
  });
  // The claim shows that the reader has started, and the wait for it to block makes the link drop
  // during a receive, not before one.
  ASSERT_TRUE(test::waitFor([&] { return d.record->input().replyClaimed(); }, 1000));
  test::waitUntilBlocked(reader_id);
  ASSERT_EQ(KestrabarSimSetReachable(d.id, false), 0);
  // Well before kAnswerWaitMs would matter, the lost link itself must end the wait. The text is
  // read only after the join, since the reader thread writes it.
  EXPECT_TRUE(test::waitFor([&] { return done.load(); }, 1000));
  reader.join();
  // The partial "ab" is discarded: a broken answer reads as empty text.
  EXPECT_EQ(text[0], 0);
  EXPECT_FALSE(d.record->input().replyClaimed());
  EXPECT_EQ(log.count("Bluetooth : recv failed with error "), 1);
}

TEST_F(Firmware, StopUpdateModeSendsTheLeaveRequest) {
  SimDevice d = rig.link("KestrabarVR F", {});
  SimDevice off = rig.unlinked("KestrabarVR off", {});
  test::LogCapture log;
  StopUpdateMode(handle(d));
  EXPECT_EQ(takeAll(d), (std::vector<Bytes>{test::requestBytes(protocol::kLeaveUpdateMode)}));
  StopUpdateMode(handle(off));
  // The second call, for the unlinked device, lacks the "sent successful" line: its request is
  // logged but reaches no socket.
  EXPECT_EQ(test::withoutPipeLines(log.text()),
            "IsAlive : 1\n"
            "Bluetooth : sent successful to KestrabarVR F.\n"
            "Bluetooth : disable update mode request sent\n"
            "IsAlive : 1\n"
            "Bluetooth : disable update mode request sent\n");
}

TEST_F(Firmware, TrySendParamPassesTheBytesUnchanged) {
  SimDevice d = rig.link("KestrabarVR F", {});
  const uint8_t bytes[] = {1, 2, 3, 0xFF};
  // A length of 0 is a valid send of an empty write, even with a null pointer. Null with a
  // positive length and a negative length are refused.
  const struct {
    const uint8_t* bytes;
    int32_t length;
    bool sent;
    Bytes expected;
  } cases[] = {
      {bytes, 4, true, {1, 2, 3, 0xFF}}, {bytes, 0, true, {}},   {nullptr, 0, true, {}},
      {nullptr, 5, false, {}},           {bytes, -1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    test::LogCapture log;
    TrySendParam(handle(d), c.bytes, c.length);
    // An empty write and no write both give empty bytes; only this flag tells them apart.
    bool got = false;
    const Bytes write = takeWrite(d, 50, &got);
    EXPECT_EQ(got, c.sent);
    EXPECT_EQ(write, c.expected);
    EXPECT_EQ(log.contains("Bluetooth : sent successful to KestrabarVR F.\n"), c.sent);
    EXPECT_EQ(log.contains("nothing sent"), !c.sent);
  }
}

}  // namespace
}  // namespace kvr
