// What a game can see through the extension set, over the simulator: the
// event sequence of a session, the state and its reasons, the device
// snapshot, the event queue's limit, the log callback and the shutdown.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_Ext.h"
#include "KestrabarVR_Sim.h"
#include "base/events.h"
#include "bluetooth/bluetooth_manager.h"
#include "bluetooth/kestrabar_vr_device.h"
#include "commands/trigger.h"
#include "peers/bluetooth_manager_peer.h"
#include "pipe_test_support.h"
#include "platform/thread.h"
#include "protocol/protocol.h"
#include "session/session.h"
#include "test_support.h"

namespace kvr {
namespace {

// Drives the library through its public calls against simulated devices and checks what comes
// back: events, status, device snapshots, log text and the packets a device received. Most tests
// set the time scale and a pipe name, add devices, call InitRifle and then wait on a condition,
// because linking happens in the background. EventLog polls the event queue into a history that
// can be both waited on and compared as a whole. Collected does the same for log lines, filled by
// the callbacks. The shutdown and exit tests read the simulated devices' packets instead, since
// the last one received must be a rumble stop.
constexpr double kScale = 20;
using Bytes = std::vector<uint8_t>;

// Has to run before InitRifle, so that the library starts with this scale and pipe name. At scale
// 20 a simulated second takes 50 real milliseconds.
void useOwnPipe() {
  KestrabarSimSetTimeScale(kScale);
  KestrabarSimSetPipeName(test::uniquePipeName().c_str());
}

// The size field is filled in first because KestrabarGetStatus refuses a struct whose size is too
// small.
KestrabarStatus status() {
  KestrabarStatus s{};
  s.size = sizeof s;
  EXPECT_TRUE(KestrabarGetStatus(&s));
  return s;
}

// The events taken so far, and a wait for the next one that matches.
class EventLog {
 public:
  // Searches from m_seen and moves it just past the match, so two waits for the same type find two
  // different events. Events skipped on the way to a match are not looked at by later waits, while
  // a wait that times out leaves m_seen where it was. An empty device name matches any device.
  bool waitFor(int32_t type, const std::string& device = "", int timeout_ms = 10000) {
    return test::waitFor(
        [&] {
          drain();
          for (size_t i = m_seen; i < m_events.size(); ++i) {
            if (m_events[i].type == type && (device.empty() || device == m_events[i].device)) {
              m_seen = i + 1;
              m_matched = m_events[i];
              return true;
            }
          }
          return false;
        },
        timeout_ms);
  }
  // The types of `device`'s events, in order; for the state events (no
  // device) their values.
  std::vector<int32_t> typesOf(const std::string& device) {
    // Goes through the whole history, whatever waitFor has already passed. An empty name here
    // selects the events without a device, unlike in waitFor, where it matches all.
    drain();
    std::vector<int32_t> types;
    for (const KestrabarEvent& e : m_events) {
      if (device == e.device) types.push_back(device.empty() ? e.value : e.type);
    }
    return types;
  }
  // The event the last successful waitFor found.
  const KestrabarEvent& matched() const { return m_matched; }
  // The reference is to the live history, which a later wait or typesOf call may extend.
  const std::vector<KestrabarEvent>& all() {
    drain();
    return m_events;
  }

 private:
  // Empties the queue into m_events. The event is cleared after each poll so that no field carries
  // over, which also clears size, hence setting it again.
  void drain() {
    KestrabarEvent e{};
    e.size = sizeof e;
    while (KestrabarPollEvent(&e)) {
      m_events.push_back(e);
      e = KestrabarEvent{};
      e.size = sizeof e;
    }
  }
  // Grows for the life of the object and is never trimmed; m_seen is an index into it.
  std::vector<KestrabarEvent> m_events;
  size_t m_seen = 0;
  KestrabarEvent m_matched{};
};

// Drops only neighbouring duplicates: 1, 1, 2, 1 becomes 1, 2, 1. A state reported twice running
// counts once, but a return to an earlier state stays visible.
std::vector<int32_t> withoutRepeats(const std::vector<int32_t>& values) {
  std::vector<int32_t> out;
  for (int32_t v : values) {
    if (out.empty() || out.back() != v) out.push_back(v);
  }
  return out;
}

TEST(ExtEvents, SessionOfOneDeviceThatGoesAndComesBack) {
  useOwnPipe();
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  // Set before InitRifle so that the first battery reading already gives 80.
  KestrabarSimSetBattery(id, 80);
  EventLog events;
  EXPECT_EQ(status().state, KESTRABAR_STATE_UNINITIALISED);
  InitRifle();
  // The battery event comes after registration and linking, as the sequence checked below shows,
  // so the status can be read once here without polling.
  ASSERT_TRUE(events.waitFor(KESTRABAR_EVENT_BATTERY, "KestrabarVR 0001", 20000));
  EXPECT_EQ(events.matched().value, 80);

  KestrabarStatus s = status();
  EXPECT_EQ(s.state, KESTRABAR_STATE_LINKED);
  EXPECT_EQ(s.registered, 1);
  EXPECT_EQ(s.linked, 1);
  EXPECT_STREQ(s.reason, "");

  // Room for two although one device exists: the result must be the number of devices, not the
  // capacity.
  KestrabarDeviceInfo info[2]{};
  info[0].size = info[1].size = sizeof info[0];
  ASSERT_EQ(KestrabarGetDevices(info, 2), 1);
  EXPECT_STREQ(info[0].name, "KestrabarVR 0001");
  EXPECT_TRUE(info[0].linked);
  EXPECT_TRUE(info[0].battery_read);
  EXPECT_EQ(info[0].battery, 80);
  // Global, the rifle pair and rifleButt: the first slot of the rifle order.
  EXPECT_EQ(info[0].channels, (1u << 0) | (1u << 1) | (1u << 2));
  EXPECT_EQ(info[0].device, GetFirstDevice());
  // A null array with capacity 0 is the way to ask for the count alone.
  EXPECT_EQ(KestrabarGetDevices(nullptr, 0), 1);

  // The test sends no command after this, so the library has to notice the loss by itself.
  KestrabarSimSetReachable(id, false);
  ASSERT_TRUE(events.waitFor(KESTRABAR_EVENT_DEVICE_UNLINKED, "KestrabarVR 0001"));
  ASSERT_TRUE(test::waitFor([] { return status().state == KESTRABAR_STATE_SEARCHING; }));
  EXPECT_STRNE(status().reason, "");
  KestrabarSimSetReachable(id, true);
  ASSERT_TRUE(events.waitFor(KESTRABAR_EVENT_DEVICE_LINKED, "KestrabarVR 0001", 20000));

  EXPECT_EQ(events.typesOf("KestrabarVR 0001"),
            (std::vector<int32_t>{KESTRABAR_EVENT_DEVICE_REGISTERED, KESTRABAR_EVENT_DEVICE_LINKED,
                                  KESTRABAR_EVENT_BATTERY, KESTRABAR_EVENT_DEVICE_UNLINKED,
                                  KESTRABAR_EVENT_DEVICE_LINKED}));
  ASSERT_TRUE(test::waitFor([] { return status().state == KESTRABAR_STATE_LINKED; }));
  EXPECT_EQ(withoutRepeats(events.typesOf("")),
            (std::vector<int32_t>{KESTRABAR_STATE_SEARCHING, KESTRABAR_STATE_LINKED,
                                  KESTRABAR_STATE_SEARCHING, KESTRABAR_STATE_LINKED}));
  // Event times may be equal but must not go backwards; starting from 0 also rules out a negative
  // first time.
  double last = 0;
  for (const KestrabarEvent& e : events.all()) {
    EXPECT_GE(e.seconds, last);
    last = e.seconds;
  }
}

TEST(ExtEvents, TriggerLinesArriveAsEventsOfTheirDevice) {
  useOwnPipe();
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  EventLog events;
  InitRifle();
  ASSERT_TRUE(events.waitFor(KESTRABAR_EVENT_DEVICE_LINKED, "KestrabarVR 0001", 20000));
  // The battery walk reads the same link and could take bytes of the lines:
  // it keeps off the device while they are read.
  const ReplyClaim battery_off(&session::manager()->registry().firstDevice()->input(), 5000);
  initTrigger();
  ASSERT_TRUE(test::waitFor([] { return triggerListenersReading() == 1; }));
  const char lines[] = "fire\nsafe\n";
  ASSERT_EQ(KestrabarSimSend(id, reinterpret_cast<const unsigned char*>(lines), 10), 10);
  ASSERT_TRUE(events.waitFor(KESTRABAR_EVENT_TRIGGER, "KestrabarVR 0001"));
  EXPECT_STREQ(events.matched().text, "fire");
  ASSERT_TRUE(events.waitFor(KESTRABAR_EVENT_TRIGGER, "KestrabarVR 0001"));
  EXPECT_STREQ(events.matched().text, "safe");
}

// Posts straight into the queue, without InitRifle, so no other event mixes in. Values run from 0
// to kCapacity + 6: the first kCapacity are kept and the last 7 are refused, which the lost event
// reports ahead of them.
TEST(ExtEvents, FullQueueGivesOneLostEventWithTheCountThenTheOldest) {
  events::open();
  for (int i = 0; i < static_cast<int>(events::kCapacity) + 7; ++i) {
    events::post(events::kBattery, u"KestrabarVR 0001", i);
  }
  KestrabarEvent e{};
  e.size = sizeof e;
  ASSERT_TRUE(KestrabarPollEvent(&e));
  EXPECT_EQ(e.type, KESTRABAR_EVENT_LOST);
  EXPECT_EQ(e.value, 7);
  int taken = 0;
  for (int expected = 0; KestrabarPollEvent(&e); ++expected, ++taken) {
    ASSERT_EQ(e.type, KESTRABAR_EVENT_BATTERY);
    ASSERT_EQ(e.value, expected);
  }
  // Without this count a loop that ended early would pass, as each event it did take was right.
  EXPECT_EQ(taken, static_cast<int>(events::kCapacity));
}

// What the last session left in the queue, and its drop count, are not the
// next session's: after a shutdown and a new initialisation every event
// polled is of the new session and on its clock.
TEST(ExtEvents, NewInitialisationStartsWithAnEmptyQueue) {
  useOwnPipe();
  InitRifle();
  // Pausing and resuming with nothing linked changes the state each time:
  // more events than the queue holds, none taken.
  for (int i = 0; i < static_cast<int>(events::kCapacity); ++i) {
    SetActive(false);
    SetActive(true);
  }
  KestrabarShutdown();
  const auto second_start = std::chrono::steady_clock::now();
  InitRifle();
  EventLog events;
  ASSERT_TRUE(test::waitFor([&] { return !events.all().empty(); }));
  const double since_start =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - second_start).count();
  for (const KestrabarEvent& e : events.all()) {
    EXPECT_NE(e.type, KESTRABAR_EVENT_LOST) << e.value;
    EXPECT_LE(e.seconds, since_start);
  }
  EXPECT_EQ(events.all().front().type, KESTRABAR_EVENT_STATE);
}

// A name longer than the struct's buffer is cut before the character that
// does not fit, in the snapshot as in the device's events.
TEST(ExtDevices, LongNameIsCutOnACharacterBoundaryLikeItsEvents) {
  useOwnPipe();
  std::string name = "KestrabarVR x";  // 13 bytes, then 3-byte characters
  for (int i = 0; i < 100; ++i) name += "\xE4\xB8\xAD";
  const int id = KestrabarSimAddDevice(name.c_str(), 0);
  ASSERT_GE(id, 0);
  EventLog events;
  InitRifle();
  ASSERT_EQ(KestrabarSimWaitLinked(id, 20000), 0);
  ASSERT_TRUE(events.waitFor(KESTRABAR_EVENT_DEVICE_REGISTERED));
  const std::string cut = name.substr(0, 13 + 80 * 3);
  EXPECT_EQ(events.matched().device, cut);
  KestrabarDeviceInfo info{};
  info.size = sizeof info;
  ASSERT_EQ(KestrabarGetDevices(&info, 1), 1);
  EXPECT_EQ(std::string(info.name), cut);
}

TEST(ExtEvents, BadArgumentsAreRefusedAndNothingIsWritten) {
  EXPECT_FALSE(KestrabarGetStatus(nullptr));
  EXPECT_FALSE(KestrabarPollEvent(nullptr));
  KestrabarStatus small{};
  small.size = sizeof small - 1;
  // 77 is a marker: finding it unchanged afterwards shows that the refused call wrote nothing to
  // the field.
  small.state = 77;
  EXPECT_FALSE(KestrabarGetStatus(&small));
  EXPECT_EQ(small.state, 77);
  // Null is refused here because the capacity is 1; with capacity 0 it is a valid count query.
  EXPECT_EQ(KestrabarGetDevices(nullptr, 1), -1);
  KestrabarDeviceInfo info{};
  EXPECT_EQ(KestrabarGetDevices(&info, 1), -1);  // size not set
  EXPECT_EQ(KestrabarGetDevices(&info, -1), -1);
  EXPECT_STREQ(KestrabarVersion(), KESTRABARVR_VERSION_STR);
}

// States with a reason: no radio, paused, and the companion holding the
// devices, with the hand-over as events.
TEST(ExtStatus, NoRadioPausedAndCompanionEachSayWhy) {
  KestrabarSimSetTimeScale(kScale);
  // Kept in a variable, instead of using useOwnPipe, because the companion below must open the
  // same pipe.
  const std::string pipe = test::uniquePipeName();
  KestrabarSimSetPipeName(pipe.c_str());
  KestrabarSimSetRadioCount(0);
  EventLog events;
  InitRifle();
  ASSERT_TRUE(test::waitFor([] { return status().state == KESTRABAR_STATE_NO_RADIO; }, 10000));
  KestrabarStatus s = status();
  EXPECT_EQ(s.error, 259);
  EXPECT_STRNE(s.reason, "");

  SetActive(false);
  // Read once, without waiting: the pause must show as soon as SetActive returns, and it takes
  // precedence although there is still no radio.
  EXPECT_EQ(status().state, KESTRABAR_STATE_PAUSED);
  SetActive(true);
  KestrabarSimSetRadioCount(1);
  ASSERT_TRUE(test::waitFor([] { return status().state == KESTRABAR_STATE_SEARCHING; }, 10000));
  EXPECT_EQ(status().error, 0);

  {
    test::Companion companion(pipe, {});
    ASSERT_TRUE(events.waitFor(KESTRABAR_EVENT_COMPANION_TOOK_OVER, "", 20000));
    // Also read once, so the state must already have changed when the event can be polled.
    EXPECT_EQ(status().state, KESTRABAR_STATE_COMPANION);
    companion.stop();
  }
  ASSERT_TRUE(events.waitFor(KESTRABAR_EVENT_COMPANION_GAVE_BACK, "", 20000));
  ASSERT_TRUE(test::waitFor([] { return status().state == KESTRABAR_STATE_SEARCHING; }, 10000));
  const auto states = withoutRepeats(events.typesOf(""));
  // The values become text, one per line, for inOrder. The expected list leaves out the SEARCHING
  // state waited for before the companion came, so this checks the order and not an exact
  // sequence.
  EXPECT_TRUE(test::inOrder(
      [&] {
        std::string text;
        for (int32_t v : states) text += std::to_string(v) + "\n";
        return text;
      }(),
      {std::to_string(KESTRABAR_STATE_NO_RADIO) + "\n",
       std::to_string(KESTRABAR_STATE_PAUSED) + "\n",
       std::to_string(KESTRABAR_STATE_COMPANION) + "\n",
       std::to_string(KESTRABAR_STATE_SEARCHING) + "\n"}));
}

// Collects what the log callback receives.
struct Collected {
  // Guards lines, which the callback appends to while the test may be reading.
  std::mutex lock;
  std::vector<std::string> lines;
  // Raised after the line is stored, so a test that sees n calls can count on n lines being there.
  std::atomic<int> calls{0};
  int delay_ms = 0;
  std::string joined() {
    std::lock_guard<std::mutex> hold(lock);
    std::string all;
    for (const std::string& line : lines) all += line;
    return all;
  }
};

// Copies the text into the Collected passed as user. The delay comes before the lock is taken, so
// a slow callback does not block joined().
void collect(void* user, const char* text) {
  auto* c = static_cast<Collected*>(user);
  if (c->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c->delay_ms));
  {
    std::lock_guard<std::mutex> hold(c->lock);
    c->lines.emplace_back(text);
  }
  ++c->calls;
}

TEST(ExtLog, CallbackGetsExactlyTheLinesOfAKickAndStandardOutputNone) {
  useOwnPipe();
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  ASSERT_EQ(KestrabarSimWaitLinked(id, 20000), 0);
  // Quiet links: no keep-alive or battery lines among the kick's.
  SetActive(false);
  BluetoothManager* manager = session::manager();
  ASSERT_NE(manager, nullptr);
  manager->stopWorkers();
  test::waitFor([&] { return test::BluetoothManagerPeer::workersAlive(*manager) == 0; });

  test::LogCapture stdout_log;
  Collected got;
  KestrabarSetLogCallback(&collect, &got);
  Kick(200);
  ASSERT_TRUE(test::waitFor([&] { return got.calls.load() >= 8; }));
  logFlush(2000);
  KestrabarSetLogCallback(nullptr, nullptr);
  const std::string by_callback = got.joined();
  EXPECT_EQ(stdout_log.text(), "");

  // The same command without the callback: the same text on standard output.
  Kick(200);
  EXPECT_EQ(stdout_log.text(), by_callback);
  EXPECT_EQ(got.lines.front(), "Dll interface : redirection : 0\n");
  for (const std::string& line : got.lines) EXPECT_EQ(line.back(), '\n') << line;
}

struct HandledLine {
  int32_t level;
  std::string text;
  bool operator==(const HandledLine&) const = default;
};
struct Handled {
  std::mutex lock;
  std::vector<HandledLine> lines;
  std::atomic<int> calls{0};
  std::vector<HandledLine> taken() {
    std::lock_guard<std::mutex> hold(lock);
    return lines;
  }
};

void handle(void* user, int32_t level, const char* line) {
  auto* h = static_cast<Handled*>(user);
  {
    std::lock_guard<std::mutex> hold(h->lock);
    h->lines.push_back({level, line});
  }
  ++h->calls;
}

// A handler gets each line of a message on its own, without its line
// breaks, and none of the empty ones; it replaces a callback, and a
// callback replaces it.
TEST(ExtLog, HandlerGetsOneCallPerNonEmptyLine) {
  test::LogCapture stdout_log;
  Collected by_callback;
  KestrabarSetLogCallback(&collect, &by_callback);
  Handled got;
  KestrabarSetLogHandler(&handle, &got, KESTRABAR_LOG_TRACE);
  logNarrow(LogLevel::kInfo, "\n\nBluetooth : Searching in radio number %d\n", 0);
  logNarrow(LogLevel::kInfo, "one\n\ntwo\nthree");
  logNarrow(LogLevel::kInfo, "\n");
  logNarrow(LogLevel::kInfo, "last\n");
  ASSERT_TRUE(test::waitFor([&] { return got.calls.load() >= 5; }));
  KestrabarSetLogCallback(&collect, &by_callback);
  logNarrow(LogLevel::kInfo, "to the callback\n");
  ASSERT_TRUE(test::waitFor([&] { return by_callback.calls.load() >= 1; }));
  KestrabarSetLogCallback(nullptr, nullptr);
  std::vector<std::string> texts;
  for (const HandledLine& line : got.taken()) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Bluetooth : Searching in radio number 0", "one",
                                             "two", "three", "last"}));
  EXPECT_EQ(by_callback.lines, std::vector<std::string>{"to the callback\n"});
  EXPECT_EQ(stdout_log.text(), "");
}

// The levels of a session's message families as a handler sees them: the
// lines of every command are trace, so a handler at info gets none of a
// Kick's.
TEST(ExtLog, HandlerGetsEachFamilyAtItsLevelAndOnlyFromItsMinimum) {
  useOwnPipe();
  test::LogCapture stdout_log;
  Handled all;
  KestrabarSetLogHandler(&handle, &all, KESTRABAR_LOG_TRACE);
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  ASSERT_EQ(KestrabarSimWaitLinked(id, 20000), 0);
  Kick(200);
  KickChannel(10, 9);
  const std::vector<std::pair<std::string, int32_t>> families = {
      {"new BluetoothManager", KESTRABAR_LOG_INFO},
      {"Bluetooth : Searching in radio number 0", KESTRABAR_LOG_INFO},
      {"Bluetooth : KestrabarVR 0001 just registered in global channel.", KESTRABAR_LOG_INFO},
      {"Bluetooth : KestrabarVR 0001 connected.", KESTRABAR_LOG_INFO},
      {"Dll interface : redirection : 0", KESTRABAR_LOG_TRACE},
      {"IsAlive : 1", KESTRABAR_LOG_TRACE},
      {"Bluetooth : channel : 1 ; target : 0 ; power : 200", KESTRABAR_LOG_TRACE},
      {"Bluetooth : sent successful to KestrabarVR 0001.", KESTRABAR_LOG_TRACE},
      {"Dll interface : Error : undefined behavior for targeted channel 9", KESTRABAR_LOG_WARNING},
  };
  const auto levelOf = [&](const std::string& text) {
    for (const HandledLine& line : all.taken()) {
      if (line.text == text) return line.level;
    }
    return -1;
  };
  ASSERT_TRUE(test::waitFor([&] { return levelOf(families.back().first) >= 0; }));
  for (const auto& [text, level] : families) EXPECT_EQ(levelOf(text), level) << text;

  Handled info;
  KestrabarSetLogHandler(&handle, &info, KESTRABAR_LOG_INFO);
  Kick(200);
  logNarrow(LogLevel::kInfo, "after the kick\n");
  ASSERT_TRUE(test::waitFor([&] { return info.calls.load() >= 1; }));
  KestrabarSetLogHandler(nullptr, nullptr, 0);
  for (const HandledLine& line : info.taken())
    EXPECT_GE(line.level, KESTRABAR_LOG_INFO) << line.text;
  EXPECT_EQ(info.taken().back().text, "after the kick");
  EXPECT_EQ(stdout_log.text().find("Dll interface : redirection"), std::string::npos);
}

// A shutdown called from the callback does not wait for the writer it runs
// on, and its own lines still reach the callback once it returns.
void shutDownOnKick(void* user, const char* text) {
  collect(user, text);
  if (std::strcmp(text, "Dll interface : redirection : 0\n") == 0) KestrabarShutdown();
}

TEST(ExtLog, ShutdownFromTheCallbackDeliversItsOwnLines) {
  useOwnPipe();
  test::LogCapture stdout_log;
  Collected got;
  InitRifle();
  KestrabarSetLogCallback(&shutDownOnKick, &got);
  Kick(200);
  ASSERT_TRUE(test::waitFor([&] {
    std::lock_guard<std::mutex> hold(got.lock);
    return std::find(got.lines.begin(), got.lines.end(), "Dll interface : shut down\n") !=
           got.lines.end();
  })) << got.joined();
  EXPECT_NE(got.joined().find("Dll interface : shutdown\n"), std::string::npos);
  KestrabarSetLogCallback(nullptr, nullptr);
  EXPECT_EQ(status().state, KESTRABAR_STATE_UNINITIALISED);
}

TEST(ExtLog, OldCallbackIsNeverCalledOnceTheChangeReturns) {
  test::LogCapture stdout_log;
  Collected slow;
  slow.delay_ms = 20;
  KestrabarSetLogCallback(&collect, &slow);
  for (int i = 0; i < 50; ++i) logNarrow(LogLevel::kInfo, "line %d for the slow callback\n", i);
  ASSERT_TRUE(test::waitFor([&] { return slow.calls.load() >= 1; }));
  KestrabarSetLogCallback(nullptr, nullptr);
  const int calls = slow.calls.load();
  // Once the last line is out, the writer has handled every line.
  test::waitFor([&] { return stdout_log.contains("line 49 for the slow callback\n"); });
  EXPECT_EQ(slow.calls.load(), calls);
  EXPECT_LT(calls, 50);
  // What the callback did not take goes to standard output, in order.
  EXPECT_TRUE(
      test::waitFor([&] { return stdout_log.contains("line 49 for the slow callback\n"); }));
}

// The callback may call the library, even to change itself.
void reentrant(void* user, const char* text) {
  auto* c = static_cast<Collected*>(user);
  // Collects first, so the line that triggers the removal is counted too.
  collect(user, text);
  KestrabarStatus s{};
  s.size = sizeof s;
  KestrabarGetStatus(&s);
  if (std::strstr(text, "last") != nullptr) KestrabarSetLogCallback(nullptr, nullptr);
  (void)c;
}

TEST(ExtLog, CallbackMayCallTheLibraryAndRemoveItself) {
  test::LogCapture stdout_log;
  Collected got;
  KestrabarSetLogCallback(&reentrant, &got);
  logNarrow(LogLevel::kInfo, "first\n");
  logNarrow(LogLevel::kInfo, "last\n");
  ASSERT_TRUE(test::waitFor([&] { return got.calls.load() == 2; }));
  logNarrow(LogLevel::kInfo, "after\n");
  EXPECT_TRUE(test::waitFor([&] { return stdout_log.contains("after\n"); }));
  EXPECT_EQ(got.calls.load(), 2);
}

// Linux lists one entry per thread in this directory, besides the dot entries skipped here. The
// result is 0 if it cannot be opened.
int tasksOfThisProcess() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// Takes the device's packets until none arrives for 100 ms. They are consumed, so a second call
// returns only newer ones. Since only a gap ends the loop, the library's periodic sending must
// have stopped first.
std::vector<Bytes> allWrites(int id) {
  std::vector<Bytes> writes;
  unsigned char buffer[256];
  for (int n; (n = KestrabarSimTakeWrite(id, buffer, sizeof buffer, 100)) >= 0;) {
    writes.emplace_back(buffer, buffer + n);
  }
  return writes;
}

TEST(ExtShutdown, StopsEveryDeviceEndsEveryThreadAndInitialisesAfresh) {
  useOwnPipe();
  const int a = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  const int b = KestrabarSimAddDevice("KestrabarVR 0002", 0);
  KestrabarSimSetBattery(a, 60);
  KestrabarSimSetBattery(b, 70);
  logNarrow(LogLevel::kInfo, "before the library starts\n");
  logFlush(2000);
  logStopWriter(2000);
  const int baseline = tasksOfThisProcess();
  InitRifle();
  ASSERT_EQ(KestrabarSimWaitLinked(a, 20000), 0);
  ASSERT_EQ(KestrabarSimWaitLinked(b, 20000), 0);
  initTrigger();
  // A timed rumble whose stop is still to come, and commands from another
  // thread while the shutdown runs.
  RumbleChannel(150, 30.0f, 0);
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done) Kick(100);
  });
  std::thread second([] { KestrabarShutdown(); });
  KestrabarShutdown();
  second.join();
  done = true;
  host.join();

  for (int id : {a, b}) {
    const auto writes = allWrites(id);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), test::commandBytes(protocol::kRumble, 0)) << "device " << id;
  }
  EXPECT_EQ(platform::libraryThreadsAlive(), 0);
  EXPECT_TRUE(test::waitFor([&] { return tasksOfThisProcess() <= baseline; }))
      << tasksOfThisProcess() << " tasks, " << baseline << " before";
  EXPECT_EQ(status().state, KESTRABAR_STATE_UNINITIALISED);
  EXPECT_EQ(GetFirstDevice(), nullptr);
  EXPECT_EQ(KestrabarGetDevices(nullptr, 0), 0);
  EXPECT_EQ(GetBatteryLevel(), 0);
  // Nothing links the devices again on its own.
  const int links = KestrabarSimLinkCount(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(KestrabarSimLinkCount(a), links);
  EXPECT_TRUE(allWrites(a).empty());
  KestrabarShutdown();

  InitRifle();
  ASSERT_TRUE(test::waitFor([&] { return KestrabarSimLinkCount(a) > links; }, 20000));
  ASSERT_EQ(KestrabarSimWaitLinked(a, 20000), 0);
  ASSERT_TRUE(test::waitFor([] { return status().state == KESTRABAR_STATE_LINKED; }, 20000));
  KestrabarShutdown();
  EXPECT_EQ(platform::libraryThreadsAlive(), 0);
}

// A game's test that adds its device, plays and shuts down, run twice in
// one process: the second run's device is the first run's, under the same
// id, as new again (the first run left it switched off).
TEST(ExtShutdown, SecondSessionFindsTheSimulatedDeviceUnderItsId) {
  useOwnPipe();
  int first_id = -1;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
    ASSERT_GE(id, 0);
    if (run == 0) first_id = id;
    EXPECT_EQ(id, first_id);
    InitRifle();
    ASSERT_EQ(KestrabarSimWaitLinked(id, 20000), 0);
    Kick(200);
    KestrabarSimCommand command{};
    bool kicked = false;
    for (int i = 0; i < 10 && !kicked; ++i) {
      kicked = KestrabarSimTakeCommand(id, &command, 2000) == 0 && command.kind == 0 &&
               command.power == 200;
    }
    EXPECT_TRUE(kicked);
    KestrabarSimSetReachable(id, false);
    KestrabarShutdown();
  }
}

// Every initialisation and log callback call is counted, also one that
// changes nothing; a shutdown resets neither count.
TEST(ExtHostCalls, CountInitialisationsAndLogCallbacks) {
  useOwnPipe();
  auto counts = [] {
    KestrabarHostCalls calls{};
    calls.size = sizeof calls;
    EXPECT_TRUE(KestrabarGetHostCalls(&calls));
    return std::make_pair(calls.initialisations, calls.log_settings);
  };
  const auto before = counts();
  KestrabarSetLogCallback(nullptr, nullptr);
  InitRifle();
  InitPistol();
  InitPersonalized(nullptr);
  EXPECT_EQ(counts(), std::make_pair(before.first + 3, before.second + 1));
  KestrabarShutdown();
  EXPECT_EQ(counts(), std::make_pair(before.first + 3, before.second + 1));
  KestrabarHostCalls small{};
  small.size = sizeof small - 1;
  EXPECT_FALSE(KestrabarGetHostCalls(&small));
  EXPECT_EQ(small.initialisations, 0u);
  EXPECT_FALSE(KestrabarGetHostCalls(nullptr));
}

// The path Windows takes at process termination, when every other thread is
// gone: no lock, one send per linked device, which then counts as unlinked.
TEST(ExtExit, LockFreeStopReachesEveryLinkedDevice) {
  useOwnPipe();
  const int a = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  const int b = KestrabarSimAddDevice("KestrabarVR 0002", 0);
  InitRifle();
  ASSERT_EQ(KestrabarSimWaitLinked(a, 20000), 0);
  ASSERT_EQ(KestrabarSimWaitLinked(b, 20000), 0);
  // With the workers stopped, nothing but the rumble and the stop is sent, so the last packet is
  // certain to come from one of them.
  session::manager()->stopWorkers();
  RumbleChannel(150, 0.0f, 0);
  stopDevicesAtExit(true);
  for (int id : {a, b}) {
    const auto writes = allWrites(id);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), test::commandBytes(protocol::kRumble, 0)) << "device " << id;
  }
  // Both devices are still reachable, so it is the stop itself that marks them unlinked.
  EXPECT_EQ(status().linked, 0);
}

}  // namespace
}  // namespace kvr
