// The OpenXR layer through Debian's OpenXR loader and the headless test
// runtime (XR_RUNTIME_JSON): the kicks and rumbles simulated devices
// receive for the game's pulses, and that the game and the runtime see the
// same calls and results with the layer as without it. ctest sets the
// loader's environment (tests/openxr/CMakeLists.txt).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_Ext.h"
#include "KestrabarVR_Sim.h"
#include "config.h"
#include "xr_app.h"

namespace {

using kvr_xr_test::Hand;
using kvr_xr_test::XrApp;
using Clock = std::chrono::steady_clock;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// What the loader and the layer read, before any test runs.
class LoaderEnvironment : public testing::Environment {
 public:
  void SetUp() override { kvr_xr_test::useTestEnvironment(); }
};
testing::Environment* const kLoaderEnvironment =
    testing::AddGlobalTestEnvironment(new LoaderEnvironment);

// A folder of the test's own for the configuration, the layer's log and the
// runtime's record.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/kvr-openxr-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~Scratch() {
    const std::string command = "rm -rf '" + m_path + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
  }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// ---- The configuration and the mapping, without OpenXR --------------------

TEST(OpenXrConfig, DocumentsAndApplications) {
  struct Row {
    const char* document;
    const char* application;
    bool good;
    int left, right;
    int64_t kick_max_ms;
    bool hold, enabled;
  };
  const Row rows[] = {
      {"{}", "any", true, 5, 1, 60, false, true},
      {R"({"channels": {"left": "vest", "right": 3}, "kick_max_ms": 20})", "any", true, 7, 3, 20,
       false, true},
      {R"({"applications": {"Shooter": {"channels": {"right": "none"}, "hold_pulses": true}}})",
       "Shooter", true, 5, -1, 60, true, true},
      // Another application keeps the top-level values.
      {R"({"kick_max_ms": 30, "applications": {"Shooter": {"enabled": false}}})", "Other", true, 5,
       1, 30, false, true},
      {R"({"kick_max_ms": 30, "applications": {"Shooter": {"enabled": false}}})", "Shooter", true,
       5, 1, 30, false, false},
      // Bad files: the defaults, whatever the application.
      {"{not json", "any", false, 5, 1, 60, false, true},
      {R"({"channels": {"left": "elbow"}})", "any", false, 5, 1, 60, false, true},
      {R"({"channels": {"left": 9}})", "any", false, 5, 1, 60, false, true},
      {R"({"kick_max_ms": "long"})", "any", false, 5, 1, 60, false, true},
      {R"({"kick_max_ms": -5})", "any", false, 5, 1, 60, false, true},
      {R"({"kick_max_ms": 20, "colour": "red"})", "any", false, 5, 1, 60, false, true},
      {R"({"applications": {"Other": {"log": false}}})", "Shooter", false, 5, 1, 60, false, true},
      {R"({"channel_order": [2, 3, 4]})", "any", false, 5, 1, 60, false, true},
      {"[1, 2]", "any", false, 5, 1, 60, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    kvr_xr::Config config;
    std::string error;
    EXPECT_EQ(kvr_xr::parseConfig(row.document, row.application, &config, &error), row.good);
    EXPECT_EQ(error.empty(), row.good) << error;
    EXPECT_EQ(config.settings.channel[kvr_xr::kLeft], row.left);
    EXPECT_EQ(config.settings.channel[kvr_xr::kRight], row.right);
    EXPECT_EQ(config.settings.kick_max_ms, row.kick_max_ms);
    EXPECT_EQ(config.settings.hold_pulses, row.hold);
    EXPECT_EQ(config.settings.enabled, row.enabled);
  }
  kvr_xr::Config config;
  std::string error;
  ASSERT_TRUE(kvr_xr::parseConfig(
      R"({"channel_order": ["pistol1", "pistol2", 2, 3, "other", "vest"], "log": false})", "x",
      &config, &error));
  EXPECT_EQ(std::vector<int>(config.channel_order, config.channel_order + 6),
            (std::vector<int>{4, 5, 2, 3, 6, 7}));
  EXPECT_FALSE(config.log);
}

// A bad file's line names the key, the value and what it may be.
TEST(OpenXrConfig, ErrorsNameKeyValueAndValidValues) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"channels": {"right": "rifel"}})",
       R"(channels.right: "rifel" is not a channel (rifleButt, rifleBolt, pistol1, pistol2, )"
       R"(other, vest, rifle, all, none))"},
      {R"({"channel_order": [2, 3, 4, 5, 6, "all"]})",
       R"(channel_order[5]: "all" is not a channel (rifleButt, rifleBolt, pistol1, pistol2, )"
       R"(other, vest))"},
      {R"({"applications": {"Game": {"kick_max_ms": -5}}})",
       "applications.Game.kick_max_ms: -5 is not a number in range (0 to 10000)"},
      {R"({"hold_pulses": "yes"})", R"(hold_pulses: "yes" is not a truth value (true, false))"},
      {R"({"channels": {"elbow": "vest"}})", R"(channels: "elbow" is not a hand (left, right))"},
      {R"({"applications": {"Game": {"log": false}}})",
       "applications.Game.log: not a key (enabled, channels, kick_max_ms, kick_threshold, "
       "hold_pulses)"},
      {"[1, 2]", "the file: [1,2] is not an object ({...})"},
  };
  for (const auto& [document, line] : rows) {
    kvr_xr::Config config;
    std::string error;
    EXPECT_FALSE(kvr_xr::parseConfig(document, "Game", &config, &error));
    EXPECT_EQ(error, line);
  }
  Scratch scratch;
  writeFile(scratch.file("openxr.json"), rows[0].first);
  std::string error;
  kvr_xr::loadConfig(scratch.file("openxr.json"), "Game", &error);
  EXPECT_EQ(error, scratch.file("openxr.json") + ": " + rows[0].second + "; using the defaults");
}

TEST(OpenXrConfig, PulsesBecomeKicksAndRumbles) {
  using kvr_xr::Command;
  kvr_xr::Settings settings;
  struct Row {
    int64_t duration_ns;
    float amplitude;
    Command::Kind kind;
    int power;
    float seconds;
  };
  const Row rows[] = {
      {XR_MIN_HAPTIC_DURATION, 0.8f, Command::kKick, 204, 0},
      {0, 1.0f, Command::kKick, 255, 0},
      {60000000, 0.5f, Command::kKick, 128, 0},  // kick_max_ms itself is a kick
      {60000001, 0.5f, Command::kRumble, 128, 0.060000001f},
      {1500000000, 2.0f, Command::kRumble, 255, 1.5f},  // amplitude clamped
      {XR_INFINITE_DURATION, 0.4f, Command::kRumble, 102, 0},
      {XR_INFINITE_DURATION, -1.0f, Command::kRumble, 0, 0},
      {XR_MIN_HAPTIC_DURATION, std::nanf(""), Command::kKick, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.duration_ns);
    const Command command = kvr_xr::mapVibration(settings, row.duration_ns, row.amplitude);
    EXPECT_EQ(command.kind, row.kind);
    EXPECT_EQ(command.power, row.power);
    EXPECT_FLOAT_EQ(command.seconds, row.seconds);
  }
  settings.kick_threshold = 0.3;
  EXPECT_EQ(kvr_xr::mapVibration(settings, XR_MIN_HAPTIC_DURATION, 0.2f).kind, Command::kNone);
  EXPECT_EQ(kvr_xr::mapVibration(settings, XR_MIN_HAPTIC_DURATION, 0.3f).kind, Command::kKick);
}

// ---- Through the loader, with the simulator's devices --------------------

// The simulator library the layer loads (KESTRABAR_XR_LIBRARY): the same
// handle, so its control exports play the layer's devices.
struct Simulator {
  void* handle = nullptr;
  decltype(&KestrabarSimSetTimeScale) setTimeScale = nullptr;
  decltype(&KestrabarSimSetPipeName) setPipeName = nullptr;
  decltype(&KestrabarSimAddDevice) addDevice = nullptr;
  decltype(&KestrabarSimWaitLinked) waitLinked = nullptr;
  decltype(&KestrabarSimTakeCommand) takeCommand = nullptr;
  decltype(&KestrabarSimLinkCount) linkCount = nullptr;
  decltype(&ListChannels) listChannels = nullptr;
  decltype(&KestrabarGetStatus) getStatus = nullptr;
  // The game's own calls.
  decltype(&InitRifle) initRifle = nullptr;
  decltype(&Kick) kick = nullptr;
  decltype(&KestrabarSetLogCallback) setLogCallback = nullptr;
  decltype(&KestrabarShutdown) shutdown = nullptr;

  bool open() {
    handle = dlopen(environment("KESTRABAR_XR_LIBRARY").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    resolve("KestrabarSimSetTimeScale", &setTimeScale);
    resolve("KestrabarSimSetPipeName", &setPipeName);
    resolve("KestrabarSimAddDevice", &addDevice);
    resolve("KestrabarSimWaitLinked", &waitLinked);
    resolve("KestrabarSimTakeCommand", &takeCommand);
    resolve("KestrabarSimLinkCount", &linkCount);
    resolve("ListChannels", &listChannels);
    resolve("KestrabarGetStatus", &getStatus);
    resolve("InitRifle", &initRifle);
    resolve("Kick", &kick);
    resolve("KestrabarSetLogCallback", &setLogCallback);
    resolve("KestrabarShutdown", &shutdown);
    return getStatus && initRifle && kick && setLogCallback && shutdown && setTimeScale &&
           setPipeName && addDevice && waitLinked && takeCommand && linkCount && listChannels;
  }

  template <typename Function>
  void resolve(const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(handle, name));
  }

  int state() const {
    KestrabarStatus status{};
    status.size = sizeof status;
    return getStatus(&status) ? status.state : -1;
  }
};

constexpr double kScale = 5.0;  // library time runs this much faster
constexpr int kDevices = 4;     // rifleButt, rifleBolt, pistol1, pistol2 by the rifle order
constexpr int kQuietMs = 150;   // real time in which no further command may come

std::string simName(int id) {
  char name[32];
  std::snprintf(name, sizeof name, "KestrabarVR %04d", id + 1);
  return name;
}

class OpenXrLayer : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTRABAR_XR_CONFIG", m_scratch.file("openxr.json").c_str(), 1);
    setenv("KVR_XR_RUNTIME_RECORD", m_scratch.file("record.txt").c_str(), 1);
    ASSERT_TRUE(m_sim.open()) << dlerror();
    m_sim.setTimeScale(kScale);
    const std::string pipe = "KestrabarVR_OpenXrTests_" + std::to_string(getpid());
    m_sim.setPipeName(pipe.c_str());
    for (int i = 0; i < kDevices; ++i) ASSERT_EQ(m_sim.addDevice(simName(i).c_str(), 0), i);
  }

  // Waits until every device is linked, greeted, and its greeting stopped.
  void waitForDevices() {
    for (int i = 0; i < kDevices; ++i) {
      ASSERT_EQ(m_sim.waitLinked(i, 10000), 0) << simName(i);
      KestrabarSimCommand command{};
      do {
        ASSERT_EQ(m_sim.takeCommand(i, &command, 5000), 0) << simName(i) << " greeting";
      } while (!(command.kind == KESTRABAR_SIM_RUMBLE && command.power == 0));
    }
    // Which simulated device sits in which channel.
    char* text = m_sim.listChannels();
    ASSERT_NE(text, nullptr);
    Json::Value document;
    std::istringstream(text) >> document;
    free(text);
    for (const char* channel : {"rifleButt", "rifleBolt", "pistol1", "pistol2"}) {
      const Json::Value& devices = document["channels"][channel];
      ASSERT_EQ(devices.size(), 1u) << channel;
      for (int i = 0; i < kDevices; ++i) {
        if (devices[0]["name"].asString() == simName(i)) m_device[channel] = i;
      }
    }
  }

  // The commands `channel`'s device receives within `ms`, then nothing else
  // for kQuietMs.
  std::vector<std::pair<int, int>> received(const char* channel, size_t count, int ms = 2000) {
    std::vector<std::pair<int, int>> commands;
    KestrabarSimCommand command{};
    while (commands.size() < count && m_sim.takeCommand(m_device[channel], &command, ms) == 0) {
      commands.emplace_back(command.kind, command.power);
    }
    if (m_sim.takeCommand(m_device[channel], &command, kQuietMs) == 0) {
      commands.emplace_back(command.kind, command.power);
    }
    return commands;
  }

  Scratch m_scratch;
  Simulator m_sim;
  std::map<std::string, int> m_device;
};

constexpr int K = KESTRABAR_SIM_KICK;
constexpr int R = KESTRABAR_SIM_RUMBLE;
using Commands = std::vector<std::pair<int, int>>;

TEST_F(OpenXrLayer, PulsesReachTheChannelOfTheirHand) {
  XrApp app;
  ASSERT_TRUE(app.create("kvr mapping test")) << app.transcript();
  waitForDevices();

  struct Row {
    const char* what;
    Hand hand;
    XrDuration duration;
    float amplitude;
    Commands rifle, pistol2;  // each rifle device, and the pistol2 device
  };
  const Row rows[] = {
      {"short right", Hand::kRight, XR_MIN_HAPTIC_DURATION, 0.8f, {{K, 204}, {K, 0}}, {}},
      {"right at kick_max_ms", Hand::kRight, 60000000, 1.0f, {{K, 255}, {K, 0}}, {}},
      {"both hands", Hand::kBoth, 20000000, 0.6f, {{K, 153}, {K, 0}}, {{K, 153}, {K, 0}}},
      {"left without end", Hand::kLeft, XR_INFINITE_DURATION, 0.4f, {}, {{R, 102}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(app.pulse(row.hand, row.duration, row.amplitude), XR_SUCCESS);
    EXPECT_EQ(received("rifleBolt", row.rifle.size()), row.rifle);
    EXPECT_EQ(received("rifleButt", row.rifle.size()), row.rifle);
    EXPECT_EQ(received("pistol2", row.pistol2.size()), row.pistol2);
    EXPECT_EQ(received("pistol1", 0), Commands{});
  }
  // The stop ends the untimed rumble at once.
  EXPECT_EQ(app.stop(Hand::kLeft), XR_SUCCESS);
  EXPECT_EQ(received("pistol2", 1), (Commands{{R, 0}}));
  EXPECT_EQ(received("rifleBolt", 0), Commands{});

  // A long pulse on the left: a timed rumble, stopped by the library after
  // its length (in library time).
  const auto start = Clock::now();
  EXPECT_EQ(app.pulse(Hand::kLeft, 500000000, 0.5f), XR_SUCCESS);
  KestrabarSimCommand rumble{}, stop{};
  ASSERT_EQ(m_sim.takeCommand(m_device["pistol2"], &rumble, 500), 0);
  EXPECT_EQ(std::make_pair(rumble.kind, rumble.power), std::make_pair(R, 128));
  ASSERT_EQ(m_sim.takeCommand(m_device["pistol2"], &stop, 3000), 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() * kScale;
  EXPECT_EQ(std::make_pair(stop.kind, stop.power), std::make_pair(R, 0));
  EXPECT_GE(seconds, 0.5);
  EXPECT_LT(seconds, 0.5 + 1.0);
  EXPECT_EQ(received("pistol2", 0), Commands{});
  EXPECT_EQ(received("rifleBolt", 0), Commands{});

  // A pulse the runtime does not play (the session no longer runs) is not
  // felt on the devices either.
  ASSERT_EQ(app.endSession(), XR_SUCCESS);
  EXPECT_EQ(app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 1.0f), XR_SESSION_NOT_FOCUSED);
  EXPECT_EQ(received("rifleBolt", 0), Commands{});
}

// A rumble without end that the game never stops ends with its session;
// and pulses from several game threads at once each reach the devices.
TEST_F(OpenXrLayer, SessionEndsItsRumbleAndThreadsPulseAtOnce) {
  XrApp app;
  ASSERT_TRUE(app.create("kvr threads test")) << app.transcript();
  waitForDevices();
  constexpr int kThreads = 4;
  constexpr int kPulses = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&app, &failures] {
      for (int i = 0; i < kPulses; ++i) {
        if (app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 0.8f) != XR_SUCCESS) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Each pulse is a kick and its end on each rifle device.
  for (const char* channel : {"rifleBolt", "rifleButt"}) {
    const Commands commands = received(channel, 2 * kThreads * kPulses);
    EXPECT_EQ(commands.size(), static_cast<size_t>(2 * kThreads * kPulses)) << channel;
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::make_pair(K, 204)),
              kThreads * kPulses)
        << channel;
  }

  EXPECT_EQ(app.pulse(Hand::kLeft, XR_INFINITE_DURATION, 0.4f), XR_SUCCESS);
  EXPECT_EQ(received("pistol2", 1), (Commands{{R, 102}}));
  EXPECT_EQ(app.destroySession(), XR_SUCCESS);
  EXPECT_EQ(received("pistol2", 1), (Commands{{R, 0}}));
  EXPECT_EQ(received("rifleBolt", 0), Commands{});
}

TEST_F(OpenXrLayer, ApplicationEntryRoutesAndHoldsPulsesBack) {
  writeFile(m_scratch.file("openxr.json"), R"({
    "applications": {
      "Held Back": {"channels": {"right": "pistol1", "left": "none"}, "kick_max_ms": 10,
                    "hold_pulses": true}
    }
  })");
  XrApp app;
  ASSERT_TRUE(app.create("Held Back")) << app.transcript();
  waitForDevices();
  // 20 ms is longer than this game's kick_max_ms: a timed rumble.
  EXPECT_EQ(app.pulse(Hand::kRight, 20000000, 1.0f), XR_SUCCESS);
  EXPECT_EQ(received("pistol1", 2), (Commands{{R, 255}, {R, 0}}));
  EXPECT_EQ(app.pulse(Hand::kLeft, XR_MIN_HAPTIC_DURATION, 1.0f), XR_SUCCESS);
  EXPECT_EQ(received("pistol2", 0), Commands{});
  EXPECT_EQ(received("rifleBolt", 0), Commands{});
  // The runtime still got both calls, with nothing to feel in the held one.
  const std::string record = readFile(m_scratch.file("record.txt"));
  EXPECT_NE(record.find("subaction=/user/hand/right, duration=20000000, frequency=0, amplitude=0)"
                        " = XR_SUCCESS"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("subaction=/user/hand/left, duration=-1, frequency=0, amplitude=1)"),
            std::string::npos)
      << record;
}

TEST_F(OpenXrLayer, InstancesOneAfterTheOtherInitialiseAndShutDown) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    XrApp app;
    ASSERT_TRUE(app.create("kvr two instances")) << app.transcript();
    waitForDevices();
    EXPECT_EQ(app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 1.0f), XR_SUCCESS);
    EXPECT_EQ(received("rifleBolt", 2), (Commands{{K, 255}, {K, 0}}));
    EXPECT_EQ(received("rifleButt", 2), (Commands{{K, 255}, {K, 0}}));
    app.destroy();
    // The last instance shut the library down: back to before initialisation.
    ASSERT_NE(m_sim.getStatus, nullptr);
    KestrabarStatus status{};
    status.size = sizeof status;
    ASSERT_TRUE(m_sim.getStatus(&status));
    EXPECT_EQ(status.state, KESTRABAR_STATE_UNINITIALISED);
    EXPECT_EQ(m_sim.linkCount(0), round + 1);
    // Its last packet to every device: the rumble stop.
    for (const char* channel : {"rifleButt", "rifleBolt", "pistol1", "pistol2"}) {
      EXPECT_EQ(received(channel, 1), (Commands{{R, 0}})) << channel;
    }
  }
  // The library's log went to the layer's log, beside the configuration:
  // its lines of info and above, each on a line of its own, none of the
  // per-command trace.
  const std::string log = readFile(m_scratch.file("openxr.log"));
  EXPECT_NE(log.find("OpenXR layer : instance of \"kvr two instances\""), std::string::npos) << log;
  EXPECT_NE(log.find("\nBluetooth : KestrabarVR 0001 connected.\n"), std::string::npos) << log;
  for (const char* trace : {"sent successful", "IsAlive", "redirection", "\n\n"}) {
    EXPECT_EQ(log.find(trace), std::string::npos) << trace << "\n" << log;
  }
}

// The log lines a game's own callback receives.
class GameLog {
 public:
  static void take(void* user, const char* text) {
    auto* log = static_cast<GameLog*>(user);
    std::lock_guard<std::mutex> lock(log->m_mutex);
    log->m_lines.emplace_back(text);
    log->m_changed.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
  }
  // Waits for a line holding `text` from line `from` on.
  bool waitFor(const std::string& text, size_t from) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (size_t i = from; i < m_lines.size(); ++i) {
        if (m_lines[i].find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

// A game that uses the library itself and OpenXR: the layer maps pulses
// through the game's session and never ends it nor takes its log, whether
// the game initialised before the instance or after it, or set its log
// callback after it.
struct GameCase {
  const char* what;
  bool before;          // the game's callback and initialisation come first
  bool init_after;      // the game initialises while the layer holds the library
  bool callback_after;  // the game sets its callback then
  const char* layer_says;
  // KESTRABAR_XR_LIBRARY unset: the layer finds the game's library by its
  // soname among those loaded.
  bool found_loaded = false;
};

void PrintTo(const GameCase& c, std::ostream* out) { *out << c.what; }

class OpenXrGame : public OpenXrLayer, public testing::WithParamInterface<GameCase> {};

TEST_P(OpenXrGame, KeepsItsOwnSessionAndLog) {
  const GameCase& c = GetParam();
  const std::string chosen = environment("KESTRABAR_XR_LIBRARY");
  if (c.found_loaded) unsetenv("KESTRABAR_XR_LIBRARY");
  GameLog game_log;
  const bool game_logs = c.before || c.callback_after;
  if (c.before) {
    m_sim.setLogCallback(&GameLog::take, &game_log);
    m_sim.initRifle();
  }
  XrApp app;
  ASSERT_TRUE(app.create("kvr game with its own session")) << app.transcript();
  if (c.init_after) m_sim.initRifle();
  if (c.callback_after) m_sim.setLogCallback(&GameLog::take, &game_log);
  waitForDevices();
  const size_t lines = game_log.count();
  EXPECT_EQ(app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 1.0f), XR_SUCCESS);
  for (const char* channel : {"rifleBolt", "rifleButt"}) {
    EXPECT_EQ(received(channel, 2), (Commands{{K, 255}, {K, 0}})) << channel;
  }
  EXPECT_TRUE(!game_logs || game_log.waitFor("Bluetooth : sent successful to", lines));
  app.destroy();

  // The game's session goes on: its own kick still reaches the devices, and
  // its callback still gets the lines.
  EXPECT_EQ(m_sim.state(), KESTRABAR_STATE_LINKED);
  const size_t after = game_log.count();
  m_sim.kick(200);
  for (const char* channel : {"rifleBolt", "rifleButt"}) {
    EXPECT_EQ(received(channel, 2), (Commands{{K, 200}, {K, 0}})) << channel;
  }
  EXPECT_TRUE(!game_logs || game_log.waitFor("Bluetooth : sent successful to", after));
  const std::string log = readFile(m_scratch.file("openxr.log"));
  EXPECT_NE(log.find(std::string("OpenXR layer : ") + c.layer_says), std::string::npos) << log;
  if (c.found_loaded) {
    EXPECT_NE(log.find("loaded from libKestrabarVR_API_x64_sim.so.1 (the application's)"),
              std::string::npos)
        << log;
  }
  m_sim.shutdown();
  m_sim.setLogCallback(nullptr, nullptr);
  setenv("KESTRABAR_XR_LIBRARY", chosen.c_str(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenXrGame,
    testing::Values(GameCase{"first", true, false, false,
                             "the application initialised the KestrabarVR library itself"},
                    GameCase{"initialisesAfter", false, true, false,
                             "the application has taken the KestrabarVR library up itself"},
                    GameCase{"callbackAfter", false, false, true,
                             "the application has taken the KestrabarVR library up itself"},
                    GameCase{"firstFoundLoaded", true, false, false,
                             "the application initialised the KestrabarVR library itself", true}),
    [](const testing::TestParamInfo<GameCase>& info) { return std::string(info.param.what); });

// ---- The test application as a process ------------------------------------

struct AppRun {
  std::string output;  // the application's calls and results
  std::string record;  // what the runtime received
};

// Runs kvr_xr_app with `settings` ("NAME=value", or "NAME" to unset) added
// to this process's environment.
AppRun runApp(const Scratch& scratch, const std::string& tag,
              const std::vector<std::string>& settings, const char* mode = "") {
  const std::string record = scratch.file(tag + ".record");
  const std::string output = scratch.file(tag + ".out");
  const pid_t child = fork();
  if (child == 0) {
    setenv("KVR_XR_RUNTIME_RECORD", record.c_str(), 1);
    for (const std::string& setting : settings) {
      const size_t equals = setting.find('=');
      if (equals == std::string::npos) {
        unsetenv(setting.c_str());
      } else {
        setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
      }
    }
    if (freopen(output.c_str(), "w", stdout) == nullptr) _exit(126);
    execl(KVR_XR_APP, KVR_XR_APP, "kvr process test", mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  // A layer that waits for something must fail the test, not hang it.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << tag << ": the application did not end within 60 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tag;
  return {readFile(output), readFile(record)};
}

// The application's calls and results, without what the library printed
// (before it has a log callback, its log goes to standard output) and the
// lines that say what was loaded.
std::string calls(const std::string& output) {
  std::istringstream lines(output);
  std::string line, text;
  while (std::getline(lines, line)) {
    if (line.rfind("xr", 0) == 0) text += line + "\n";
  }
  return text;
}

class OpenXrProcess : public testing::Test {
 protected:
  void SetUp() override {
    m_config = m_scratch.file("openxr.json");
    m_without = runApp(
        m_scratch, "without",
        {std::string(kvr_xr::kDisableEnvironment) + "=1", "KESTRABAR_XR_CONFIG=" + m_config});
    ASSERT_NE(m_without.output.find("xrDestroyInstance = 0"), std::string::npos)
        << m_without.output;
    ASSERT_NE(m_without.record.find("xrApplyHapticFeedback"), std::string::npos);
  }

  Scratch m_scratch;
  std::string m_config;
  AppRun m_without;
};

TEST_F(OpenXrProcess, SwitchedOffLoadsNothing) {
  EXPECT_NE(m_without.output.find("layer loaded: 0\nlibrary loaded: 0\n"), std::string::npos)
      << m_without.output;
}

// The runtime receives every call unchanged and the game gets the same
// results, whether the layer maps pulses, cannot read its configuration or
// has no library; and the core validation layer stacked on it finds nothing.
TEST_F(OpenXrProcess, GameAndRuntimeSeeTheSameCalls) {
  const std::string validation = m_scratch.file("validation.txt");
  const std::vector<std::string> validating = {
      "XR_ENABLE_API_LAYERS=XR_APILAYER_LUNARG_core_validation",
      "XR_API_LAYER_PATH=/usr/share/openxr/1/api_layers/explicit.d",
      "XR_CORE_VALIDATION_EXPORT_TYPE=text", "XR_CORE_VALIDATION_FILE_NAME=" + validation};
  struct Case {
    const char* tag;
    const char* config;  // null: no file
    std::vector<std::string> settings;
    const char* loaded;
  };
  const Case cases[] = {
      {"mapping", nullptr, {}, "layer loaded: 1\nlibrary loaded: 1\n"},
      {"broken config", "{\"channels\": ", {}, "layer loaded: 1\nlibrary loaded: 1\n"},
      {"missing library",
       nullptr,
       {"KESTRABAR_XR_LIBRARY=/nonexistent/libKestrabarVR_API_x64.so"},
       "layer loaded: 1\nlibrary loaded: 0\n"},
      {"with validation", nullptr, validating, "layer loaded: 1\nlibrary loaded: 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::remove(m_config.c_str());
    std::remove(m_scratch.file("openxr.log").c_str());
    if (c.config != nullptr) writeFile(m_config, c.config);
    std::vector<std::string> settings = c.settings;
    settings.push_back("KESTRABAR_XR_CONFIG=" + m_config);
    const AppRun run = runApp(m_scratch, c.tag, settings);
    EXPECT_EQ(calls(run.output), calls(m_without.output));
    EXPECT_EQ(run.record, m_without.record);
    EXPECT_NE(run.output.find(c.loaded), std::string::npos) << run.output;
    const std::string log = readFile(m_scratch.file("openxr.log"));
    EXPECT_NE(log.find("OpenXR layer : instance of \"kvr process test\""), std::string::npos)
        << log;
    if (c.config != nullptr) {
      EXPECT_NE(log.find("OpenXR layer : " + m_config + ": not JSON"), std::string::npos) << log;
    }
  }
  // The validation layer, below ours, saw nothing wrong in what the layer
  // passed on; a game's own mistake it does report.
  EXPECT_EQ(readFile(validation), "");
  runApp(m_scratch, "misuse", validating, "misuse");
  EXPECT_NE(readFile(validation).find("VUID-xrApplyHapticFeedback"), std::string::npos)
      << readFile(validation);
}

// A library of version 1.1 has no log handler: its log reaches the layer's
// file through the callback as before, every line of it, and the layer that
// initialised it shuts it down at its last instance.
TEST(OpenXrOlderLibrary, LogsThroughTheCallbackAndIsShutDown) {
  Scratch scratch;
  const AppRun run = runApp(scratch, "old",
                            {"KESTRABAR_XR_CONFIG=" + scratch.file("openxr.json"),
                             std::string("KESTRABAR_XR_LIBRARY=") + KVR_XR_OLD_LIBRARY});
  EXPECT_NE(run.output.find("layer loaded: 1\nlibrary loaded: 1\n"), std::string::npos)
      << run.output;
  const std::string log = readFile(scratch.file("openxr.log"));
  for (const char* line : {"OpenXR layer : KestrabarVR library 1.1.0 loaded",
                           "\n\nBluetooth : 1.1 library initialised\n",
                           "Bluetooth : sent successful to the 1.1 device.\n",
                           "Dll interface : 1.1 library shut down\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// The layer's log never makes xrCreateInstance wait (a FIFO of its name),
// writes through no link, and is written into a folder it creates.
TEST(OpenXrLogFile, NeverWaitsFollowsNoLinkAndMakesItsFolder) {
  Scratch scratch;
  ASSERT_EQ(mkdir(scratch.file("fifo").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(scratch.file("fifo/openxr.log").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(scratch.file("link").c_str(), 0700), 0);
  writeFile(scratch.file("elsewhere.txt"), "");
  ASSERT_EQ(symlink(scratch.file("elsewhere.txt").c_str(), scratch.file("link/openxr.log").c_str()),
            0);
  struct Case {
    const char* folder;
    bool logged;  // the log holds the layer's lines afterwards
  };
  const Case cases[] = {{"fifo", false}, {"link", false}, {"new/folders", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = scratch.file(c.folder);
    const AppRun run = runApp(scratch, std::to_string(&c - cases),
                              {"KESTRABAR_XR_CONFIG=" + folder + "/openxr.json"});
    EXPECT_NE(run.output.find("xrCreateInstance = 0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("layer loaded: 1"), std::string::npos) << run.output;
    // Read only what is a file by now (opening the FIFO would wait).
    struct stat info {};
    const bool file = lstat((folder + "/openxr.log").c_str(), &info) == 0 && S_ISREG(info.st_mode);
    const std::string log = file ? readFile(folder + "/openxr.log") : "";
    EXPECT_EQ(log.find("OpenXR layer : instance of") != std::string::npos, c.logged) << log;
  }
  struct stat info {};
  ASSERT_EQ(lstat(scratch.file("fifo/openxr.log").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(readFile(scratch.file("elsewhere.txt")), "");
}

#if defined(KVR_XR_TOOL)
// Runs a shell command line; its exit code and its standard output.
std::pair<int, std::string> runCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// kestrabar xr status: the same manifest search and configuration as the
// loader and the layer, for the game named.
TEST(OpenXrTool, StatusShowsInstallationSwitchAndMapping) {
  Scratch scratch;
  const std::string config = scratch.file("openxr.json");
  writeFile(config, R"({"applications": {"Held Back": {"channels": {"right": "pistol1"},
                                                      "hold_pulses": true}}})");
  const std::string manifest =
      std::string(KVR_XR_DATA_DIR) + "/openxr/1/api_layers/implicit.d/XrApiLayer_kestrabar.json";
  struct Row {
    const char* environment;
    const char* application;
    int exit_code;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"",
       "Held Back",
       0,
       {"installed:     " + manifest, "(found)", "configuration: " + config,
        "For \"Held Back\" (its own entry):", "right hand  -> pistol1", "left hand   -> pistol2",
        "the controllers do not vibrate"}},
      {"", "Another", 0, {"For \"Another\":", "right hand  -> rifle", "vibrate as well"}},
      {"DISABLE_XR_APILAYER_KESTRABAR_HAPTICS=1",
       "Held Back",
       1,
       {"switched off:  yes", "nothing: the layer is switched off"}},
      {"XDG_DATA_HOME=/nonexistent", "Held Back", 1, {"installed:     no"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.environment);
    const auto [exit_code, output] =
        runCommand(std::string("env KESTRABAR_XR_CONFIG='") + config + "' " + row.environment +
                   " '" + KVR_XR_TOOL + "' xr status '" + row.application + "'");
    EXPECT_EQ(exit_code, row.exit_code) << output;
    for (const std::string& line : row.lines) {
      EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
  }
  // A broken file: said so, and the defaults shown.
  writeFile(config, "{\"channels\": [");
  const auto [exit_code, output] =
      runCommand("KESTRABAR_XR_CONFIG='" + config + "' '" + KVR_XR_TOOL + "' xr status x");
  EXPECT_EQ(exit_code, 1);
  EXPECT_NE(output.find("configuration: BAD, " + config + ": not JSON"), std::string::npos)
      << output;
  EXPECT_NE(output.find("right hand  -> rifle"), std::string::npos) << output;
}

// kestrabar xr try: a game through the loader, the layer and the headless
// runtime, and what the simulated devices got; switched off, said so. The
// environment is the tests' own (the build tree's layer; the tool finds
// the runtime and the simulator in the build tree itself).
TEST(OpenXrTool, TryShowsWhatEachDeviceReceivedAndTheLayersLog) {
  Scratch scratch;
  const std::string config = scratch.file("config/openxr.json");
  struct Row {
    const char* environment;
    int exit_code;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"KESTRABAR_XR_LIBRARY=/elsewhere.so",
       0,
       {"KestrabarVR 0001 (rifleButt): kick 204", "KestrabarVR 0002 (rifleBolt): kick 204",
        "KestrabarVR 0003 (pistol1): nothing", "KestrabarVR 0004 (pistol2): rumble 128 for 0.3 s",
        "OpenXR layer : instance of \"Some Shooter\": left hand -> pistol2, right hand -> rifle",
        "The OpenXR loader loaded the layer XR_APILAYER_KESTRABAR_haptics."}},
      {"DISABLE_XR_APILAYER_KESTRABAR_HAPTICS=1",
       1,
       {"switched off: DISABLE_XR_APILAYER_KESTRABAR_HAPTICS is set",
        "The OpenXR loader did not load the layer"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.environment);
    const auto [exit_code, output] =
        runCommand(std::string("env KESTRABAR_XR_CONFIG='") + config + "' " + row.environment +
                   " '" + KVR_XR_TOOL + "' xr try --app 'Some Shooter'");
    EXPECT_EQ(exit_code, row.exit_code) << output;
    for (const std::string& line : row.lines) {
      EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
  }
}
#endif

}  // namespace
