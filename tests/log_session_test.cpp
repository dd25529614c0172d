// The whole log of a scripted simulator session, byte for byte against the
// text kept in tests/fixtures/log_session.txt: the wording, the formatting of
// every argument (device names with '%' and non-ASCII letters included) and
// the order of the lines. The session runs on one host thread and waits for
// each worker's lines before it goes on; only the periodic lines of the
// keep-alive and pipe-watcher threads, whose number depends on timing, are
// left out. KVR_WRITE_LOG_FIXTURE=1 writes the fixture from this build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "bluetooth/kestrabar_vr_device.h"
#include "log/log.h"
#include "session/session.h"
#include "test_support.h"

namespace kvr {
namespace {

const char* const kFixture = KVR_TEST_FIXTURES_DIR "/log_session.txt";

// Lines whose count depends on how long the session takes.
bool periodic(const std::string& line) {
  for (const char* prefix : {"Bluetooth : Successful ping sent to ", "Pipe dll : Try open pipe",
                             "Pipe dll : Could not open pipe."}) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string withoutPeriodicLines(const std::string& text) {
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (!periodic(line)) kept += line;
    at = end;
  }
  return kept;
}

// Waits until the session's log holds `needle` `times` times.
void awaitLines(const test::LogCapture& log, const std::string& needle, int times) {
  ASSERT_TRUE(test::waitFor([&] { return log.count(needle) >= times; }, 15000))
      << "waiting for " << times << " x " << needle;
}

// Takes commands of device `id` until the rumble stop arrives.
void awaitRumbleStop(int id) {
  KestrabarSimCommand command{};
  unsigned char other[256];
  for (int i = 0; i < 50; ++i) {
    const int got = KestrabarSimTakeCommand(id, &command, 10000);
    if (got == -3) {  // not a command: a request or raw bytes
      KestrabarSimTakeWrite(id, other, sizeof other, 0);
      continue;
    }
    ASSERT_EQ(got, 0);
    if (command.kind == KESTRABAR_SIM_RUMBLE && command.power == 0) return;
  }
  FAIL() << "no rumble stop";
}

void freeText(void* text) { std::free(text); }

TEST(LogSession, WholeLogOfAScriptedSessionIsUnchanged) {
  const std::string pipe = "KestrabarVR_LogSession_" + std::to_string(getpid());
  KestrabarSimSetPipeName(pipe.c_str());
  const int a = KestrabarSimAddDevice("KestrabarVR Gold A", 0);

  // Initialisation and the first link run beside the pipe watcher's first
  // lines: not compared.
  {
    test::LogCapture start;
    InitRifle();
    ASSERT_GE(KestrabarSimWaitLinked(a, 10000), 0);
    awaitRumbleStop(a);
    awaitLines(start, "Bluetooth : sent successful to KestrabarVR Gold A.\n", 2);
    SetActive(false);
  }

  test::LogCapture log;
  const std::string sent_a = "Bluetooth : sent successful to KestrabarVR Gold A.\n";
  int sent_to_a = 0;

  Kick(200);
  Rumble(100, 0.0f);
  Shot(50, 60, 0.0f);
  KickChannel(10, 9);
  KickChannel(20, 2);
  ShotChannel(1, 2, 0.0f, 3);
  sent_to_a = log.count(sent_a);
  RumbleChannel(80, 0.2f, 0);
  awaitRumbleStop(a);
  sent_to_a += 2;
  awaitLines(log, sent_a, sent_to_a);

  KestrabarDevice first = GetFirstDevice();
  ASSERT_NE(first, nullptr);
  TestDevice(first);
  awaitRumbleStop(a);
  sent_to_a += 2;
  awaitLines(log, sent_a, sent_to_a);
  EXPECT_EQ(GetBatteryLevel(), 0);

  freeText(ListChannels());
  freeText(ListConnectedKestrabar());
  EXPECT_TRUE(AddToChannel(4, "KestrabarVR Gold A"));
  EXPECT_TRUE(RemoveFromChannel(4, "KestrabarVR Gold A"));
  EXPECT_FALSE(AddToChannel(5, "KestrabarVR Nobody"));
  ClearChannel(5);
  SetChannelAutoFilling(true);
  EXPECT_TRUE(InitChannels("{\"pistol1\":[\"KestrabarVR Gold A\"],\"vest\":[]}"));
  EXPECT_FALSE(InitChannels("{not json"));
  (void)GetDevices();

  KestrabarSimSetFirmware(a, "1.0");
  const std::vector<uint8_t> request(100, 7);
  char16_t* answer = TryFirmwareUpdate(first, u"1.0", request.data());
  freeText(answer);
  answer = TryFirmwareUpdate(first, u"2.5", request.data());
  freeText(answer);
  StopUpdateMode(first);
  const uint8_t param[3] = {1, 2, 3};
  TrySendParam(first, param, 3);
  TrySendParam(first, param, -1);

  {
    // The battery walk reads the same link and could take bytes of the line.
    const ReplyClaim battery_off(&reinterpret_cast<KestrabarVRDevice*>(first)->input(), 5000);
    initTrigger();
    const unsigned char trigger[] = {'T', 'r', '%', 'g', '\n'};
    ASSERT_EQ(KestrabarSimSend(a, trigger, sizeof trigger), 5);
    awaitLines(log, "Trigger2 : received string : ", 1);
    cancelTrigger();
  }

  // A second device, linked by one pass once the quiet time has passed.
  const int b = KestrabarSimAddDevice("KestrabarVR B 100% \xc3\xbc\xe2\x82\xac", 0);
  test::waitFor([] {
    const BluetoothManager* m = session::manager();
    return m != nullptr && test::quietTimePassed(*m);
  });
  ResearchOnce();
  ASSERT_GE(KestrabarSimWaitLinked(b, 10000), 0);
  awaitLines(log, "m_bt_find_radio.dwSize", 1);
  awaitRumbleStop(b);
  awaitLines(log, "Bluetooth : sent successful to KestrabarVR B 100% \xc3\xbc\xe2\x82\xac.\n", 2);

  Kick(30);
  RumbleChannel(40, 0.0f, 0);
  KickChannel(5, 7);

  // The formatter's own forms, narrow and wide.
  logNarrow(LogLevel::kInfo, "narrow: %d|%5d|%-4d|%05d|%i|%u|%x|%X|%o|%c|%%\n", -7, 42, 3, 17, 9,
            4000000000u, 255u, 255u, 8u, 'q');
  logNarrow(LogLevel::kInfo, "narrow: %ld|%lld|%lu|%zu|%hd|%hhu|%+d|% d|%#x\n", -123456789012L,
            1234567890123LL, 98765432109UL, size_t{77}, static_cast<short>(-5),
            static_cast<unsigned char>(250), 5, 6, 0xabcu);
  logNarrow(LogLevel::kTrace, "narrow: %s|%10s|%-6s|%.3s|%.*s|%*d|%c%c\n", "text", "right", "left",
            "truncated", 2, "xyz", 6, 12, 'a', 'b');
  logNarrow(LogLevel::kInfo, "narrow: %f|%.2f|%e|%g|%8.3f\n", 3.5, 2.125, 12345.678, 0.0001, -1.5);
  logNarrow(LogLevel::kInfo, "narrow: %s and \xc3\xa9t\xc3\xa9, no conversion at the end\n", "");
  logWide(LogLevel::kInfo, u"wide: %s|%d|%i|%u|%c|%%|%x|%\n", u"caf\u00e9 \U0001F600", -12, 34,
          4000000000u, 'Z');
  logWide(LogLevel::kInfo, u"wide: %s|%s\n", static_cast<const char16_t*>(nullptr), u"");
  logWide(LogLevel::kInfo, u"wide tail %");
  logWide(LogLevel::kInfo, u"\n");
  logNarrow(LogLevel::kInfo, "%s", "");
  logNarrow(LogLevel::kInfo, "end of the session\n");

  const std::string text = withoutPeriodicLines(log.text());
  if (std::getenv("KVR_WRITE_LOG_FIXTURE") != nullptr) {
    std::ofstream(kFixture, std::ios::binary) << text;
  }
  std::ifstream in(kFixture, std::ios::binary);
  ASSERT_TRUE(in.good()) << kFixture;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(text, expected.str());
}

}  // namespace
}  // namespace kvr
