// The companion link through the exports, against kestrabar-companion in a
// child process (or, for the own-process case, a server inside the test).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "bluetooth/stop_timers.h"
#include "peers/bluetooth_manager_peer.h"
#include "peers/device_registry_peer.h"
#include "peers/pipe_manager_peer.h"
#include "pipe/pipe_manager.h"
#include "pipe_test_support.h"
#include "platform/posix/unix_pipe_address.h"
#include "protocol/protocol.h"
#include "session/session.h"

#ifdef KVR_COMPANION_PATH

namespace kvr {
namespace {

// At this scale the link's 5-second pauses take 500 ms and a reply may take
// a second.
constexpr double kTimeScale = 10;

std::string useFreshPipe(double scale = kTimeScale) {
  const std::string name = test::uniquePipeName();
  KestrabarSimSetTimeScale(scale);
  EXPECT_EQ(KestrabarSimSetPipeName(name.c_str()), 0);
  return name;
}

PipeManager& link() { return *session::companionLink(); }

using Bytes = std::vector<uint8_t>;
const Bytes kRumbleStop = test::commandBytes(protocol::kRumble, 0);

// The oldest write of the library on simulated device `id` not yet taken;
// empty when none comes within 20 real milliseconds.
Bytes takeWrite(int id) {
  uint8_t buffer[64];
  const int n = KestrabarSimTakeWrite(id, buffer, sizeof buffer, 20);
  return n < 0 ? Bytes{} : Bytes(buffer, buffer + n);
}

std::string hex(const std::string& bytes) {
  std::string out;
  char part[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X",
                  static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    out += part;
  }
  return out;
}

TEST(PipeLink, WithoutCompanionEveryAttemptFailsAndBluetoothStays) {
  useFreshPipe();
  test::LogCapture log;
  InitRifle();
  BluetoothManager* manager = session::manager();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(
      test::waitFor([&] { return log.count("Pipe dll : Could not open pipe. GLE=2\n") >= 3; }));
  EXPECT_TRUE(test::inOrder(
      log.text(), {"Pipe dll : Will start watch pipe\n", "Pipe dll : Start watching for pipe\n"}));
  EXPECT_GE(log.count("Pipe dll : Try open pipe\n"), 3);
  EXPECT_FALSE(log.contains("Pipe dll : Wrote ended."));
  EXPECT_EQ(session::manager(), manager);
  EXPECT_TRUE(test::BluetoothManagerPeer::running(*manager));
  EXPECT_FALSE(link().redirected());
}

TEST(PipeLink, ValidReplyTakesTheDevicesOverAndReportsTheBattery) {
  const std::string name = useFreshPipe();
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  test::LogCapture log;
  InitRifle();
  BluetoothManager* manager = session::manager();
  // A linked device whose greeting rumble has ended.
  ASSERT_TRUE(test::waitFor(
      [&] { return log.contains("Bluetooth : KestrabarVR 0001 successfully initialized.\n"); },
      20000));
  ASSERT_TRUE(test::waitFor([&] { return takeWrite(id) == kRumbleStop; }, 20000));
  // Started after the manager was read: nothing can have replaced it yet.
  test::Companion companion(name, {});
  ASSERT_TRUE(test::waitFor([&] { return log.contains("Pipe dll : try 2\n"); }));
  // The device was told to stop, then its link was closed.
  std::vector<std::vector<uint8_t>> writes;
  for (std::vector<uint8_t> w; !(w = takeWrite(id)).empty();) writes.push_back(w);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), kRumbleStop);
  for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i], Bytes{protocol::kPingByte});
  const uint8_t battery_byte = 50;
  EXPECT_EQ(KestrabarSimSend(id, &battery_byte, 1), -1);
  EXPECT_EQ(session::manager(), nullptr);
  EXPECT_FALSE(test::BluetoothManagerPeer::running(*manager));
  EXPECT_TRUE(link().redirected());
  EXPECT_EQ(GetBatteryLevel(), 87);
  const std::string text = log.text();
  EXPECT_TRUE(test::inOrder(
      text, {"Pipe dll : Pipe fully initialized\n", "Pipe dll : Wrote ended.\n",
             "Pipe dll : Start waiting reply\n", "Pipe dll : End waiting reply with success == 1\n",
             "Pipe dll : RemoteBattery read : 87\n",
             "Pipe dll : answer is valid : kestrabarvr will disconnect from this dll\n",
             "Bluetooth : disconnect all KestrabarVR.\n", "Pipe dll : try 2\n"}))
      << text;
  // The handshake is written again after the pause and answered again.
  const std::string reply =
      std::to_string(link().expectedReplyCode(std::stoll(test::PipeManagerPeer::code(link()))));
  EXPECT_TRUE(companion.waitForOutput("companion : handshake code " +
                                          std::string(test::PipeManagerPeer::code(link())) +
                                          " -> reply 284|" + reply + "|87\n",
                                      2));
  EXPECT_FALSE(log.contains("Pipe dll : go back bluetooth"));
}

// Teardown unlinks every device before it sends the stop: a host rumbling
// in a loop through the takeover can no more overtake the stop, and no
// timer's stop follows it. The stop is the last packet of every device.
TEST(PipeLink, RumbleStopIsTheLastPacketWhileAHostRumblesThroughTheTakeover) {
  setenv("KESTRABAR_LOG", "off", 1);
  const std::string name = useFreshPipe();
  std::vector<int> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(KestrabarSimAddDevice(("KestrabarVR 000" + std::to_string(i)).c_str(), i % 2));
  }
  ASSERT_EQ(KestrabarSimSetRadioCount(2), 0);
  InitRifle();
  for (int id : ids) ASSERT_EQ(KestrabarSimWaitLinked(id, 20000), 0);
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done) {
      RumbleChannel(200, 0.05f, 0);
      RumbleChannel(150, 0.0f, 0);
    }
  });
  test::Companion companion(name, {});
  EXPECT_TRUE(test::waitFor([] { return link().redirected(); }, 20000));
  // Until the stop timers of the last rumbles have come due.
  test::waitFor([] { return waitingRumbleStops() == 0; });
  done = true;
  host.join();
  for (int id : ids) {
    Bytes last;
    for (Bytes w; !(w = takeWrite(id)).empty();) last = w;
    EXPECT_EQ(last, kRumbleStop) << "device " << id;
  }
}

TEST(PipeLink, RoutedCommandsBecomeMessagesOnThePipe) {
  using namespace std::string_literals;
  const std::string name = useFreshPipe();
  test::Companion companion(name, {});
  InitRifle();
  ASSERT_TRUE(test::waitFor([] { return link().redirected(); }));

  struct Row {
    std::function<void()> call;
    std::vector<std::string> messages;
  };
  const std::vector<Row> rows = {
      {[] { RumbleChannel(150, 2.5f, 4); }, {"978|1|150|\x05|2500\0"s}},
      {[] { KickChannel(7, 0); }, {"978|0|007|\x01\0"s, "978|0|000|\x01\0"s}},
      {[] { RumbleChannel(20, 12.0f, 0); }, {"978|1|020|\x01|9999\0"s}},
      {[] { RumbleChannel(21, 0.0004f, 0); }, {"978|1|021|\x01|0000\0"s}},
      {[] { RumbleChannel(22, 1.0f, 9); }, {"978|1|022|\x0A|1000\0"s}},
      {[] { RumbleChannel(23, 1.0f, -1); }, {"978|1|023|\x00|1000\0"s}},
      {[] { Shot(24, 25, 0.5f); },
       {"978|0|024|\x02\0"s, "978|0|000|\x02\0"s, "978|1|025|\x02|0500\0"s}},
  };
  test::LogCapture log;
  for (const Row& row : rows) {
    row.call();
    for (const std::string& message : row.messages) {
      EXPECT_TRUE(companion.waitForOutput("[" + hex(message) + "]\n")) << hex(message);
    }
  }
  EXPECT_TRUE(companion.waitForOutput(
      "companion : command rumble power 150 channel 0x05 (id 4) duration 2500 ms [39 37 38 7C 31 "
      "7C 31 35 30 7C 05 7C 32 35 30 30 00]\n"));
  EXPECT_GE(log.count("Dll interface : redirection : 1\n"), 10);
  EXPECT_FALSE(log.contains("IsAlive"));
  EXPECT_EQ(companion.count("unknown message"), 0);
}

TEST(PipeLink, CompanionClosingThePipeGivesTheDevicesBackWithTheInitialisationSetup) {
  const std::string name = useFreshPipe();
  // A forced-device file in a working directory of the test's own.
  char dir[] = "/tmp/kvr-pipe-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  std::ofstream(std::string(dir) + "/Channels.txt") << "KestrabarVR_0002\n|\n|\nKestrabarVR_0004\n";
  test::LogCapture log;
  InitPistol();
  ASSERT_EQ(chdir(saved), 0);
  test::Companion companion(name, {"--close-after", "1", "--connections", "1"});
  ASSERT_TRUE(test::waitFor([&] { return log.contains("Pipe dll : send to software break\n"); }));
  BluetoothManager* rebuilt = nullptr;
  ASSERT_TRUE(test::waitFor([&] { return (rebuilt = session::manager()) != nullptr; }));
  const ChannelGroups groups = {{"KestrabarVR 0002"}, {}, {"KestrabarVR 0004"}};
  EXPECT_EQ(test::DeviceRegistryPeer::channelOrder(rebuilt->registry()), kPistolOrder);
  EXPECT_EQ(test::DeviceRegistryPeer::forcedGroups(rebuilt->registry()), groups);
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(rebuilt->registry()));
  {
    const std::vector<ForcedDevice> forced =
        test::DeviceRegistryPeer::forcedDevices(rebuilt->registry());
    ASSERT_EQ(forced.size(), 2u);
    EXPECT_EQ(std::u16string(forced[0].deviceName), u"KestrabarVR 0002");
    EXPECT_EQ(forced[0].channelId, 2);
    EXPECT_EQ(forced[1].channelId, 4);
  }
  EXPECT_TRUE(test::waitFor([] { return !link().redirected(); }));
  // After the pause the pipe is tried again; the companion has gone.
  const int failures = log.count("Pipe dll : Could not open pipe. GLE=2\n");
  EXPECT_TRUE(test::waitFor(
      [&] { return log.count("Pipe dll : Could not open pipe. GLE=2\n") > failures; }));
  EXPECT_EQ(GetBatteryLevel(), 0);
  unlink((std::string(dir) + "/Channels.txt").c_str());
  rmdir(dir);
}

// A companion that answers wrongly, too long or not at all (the wait ends
// after twice the pause), before any takeover: the pipe is closed and tried
// again next cycle, and the manager keeps its links, its channels and the
// host's changes to them.
struct FailedHandshake {
  const char* label;
  std::vector<std::string> args;
  const char* failure;  // the line that ends the handshake
};

void PrintTo(const FailedHandshake& row, std::ostream* out) { *out << row.label; }

class PipeFailedHandshake : public testing::TestWithParam<FailedHandshake> {};

TEST_P(PipeFailedHandshake, LeavesTheManagerAndItsDevicesAlone) {
  const std::string name = useFreshPipe();
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  test::LogCapture log;
  InitRifle();
  BluetoothManager* manager = session::manager();
  ASSERT_EQ(KestrabarSimWaitLinked(id, 20000), 0);
  ASSERT_TRUE(AddToChannel(kChannelVest, "KestrabarVR 0001"));
  test::Companion companion(name, GetParam().args);
  // Two failed handshakes: the second shows the first left the pipe tried
  // again, not the manager rebuilt.
  ASSERT_TRUE(companion.waitForOutput("companion : handshake code", 2, 20000));
  ASSERT_TRUE(test::waitFor([&] { return log.count(GetParam().failure) >= 1; }));
  EXPECT_EQ(session::manager(), manager);
  EXPECT_TRUE(test::BluetoothManagerPeer::running(*manager));
  EXPECT_EQ(KestrabarSimLinkCount(id), 1);
  EXPECT_EQ(manager->registry().snapshot(kChannelVest).size(), 1u);
  EXPECT_TRUE(log.contains("Pipe dll : handshake failed, the devices stay on Bluetooth\n"));
  EXPECT_FALSE(log.contains("Pipe dll : go back bluetooth"));
  EXPECT_FALSE(log.contains("answer is valid"));
  EXPECT_FALSE(link().redirected());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PipeFailedHandshake,
    testing::Values(FailedHandshake{"WrongCode", {"--wrong-code"}, "Pipe dll : handshake failed"},
                    FailedHandshake{
                        "WrongKind", {"--reply-kind", "285"}, "Pipe dll : handshake failed"},
                    FailedHandshake{"LongReply", {"--long-reply"}, "wait for reply continue\n"},
                    FailedHandshake{"Silent", {"--silent"}, "wait for reply continue\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PipeLink, OwnProcessAsServerStopsTheWatcher) {
  const std::string name = useFreshPipe(50);
  // The test process itself serves the pipe, as the companion application
  // would when it loads the library.
  const platform::PipeServerHandle server = platform::pipeServerCreate(name.c_str());
  ASSERT_NE(server, platform::kInvalidPipeServer);
  test::LogCapture log;
  InitRifle();
  BluetoothManager* manager = session::manager();
  ASSERT_TRUE(test::waitFor([&] { return log.contains("Pipe dll : server : 1\n"); }));
  EXPECT_TRUE(test::inOrder(
      log.text(), {"Pipe dll : Try open pipe\n", "Pipe dll : current dll is from companion app\n",
                   "Pipe dll : server : 1\n"}));
  EXPECT_TRUE(test::PipeManagerPeer::stop(link()));
  // Ten pauses later there has been no further attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(log.count("Pipe dll : Try open pipe\n"), 1);
  EXPECT_FALSE(log.contains("Pipe dll : Pipe connected"));
  EXPECT_EQ(session::manager(), manager);
  EXPECT_TRUE(test::BluetoothManagerPeer::running(*manager));
  platform::pipeServerClose(server);
}

TEST(PipeLink, ServerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  const std::string name = useFreshPipe();
  // Only root can put another user's server into this user's directory: the
  // child binds the socket file as root, then listens as the other user
  // (a client sees the credentials of listen()).
  sockaddr_un address{};
  socklen_t length = 0;
  int error = 0;
  ASSERT_TRUE(
      platform::pipeSocketAddress(name, platform::PipeSide::kServer, &address, &length, &error))
      << error;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || setgid(65534) != 0 ||
        setuid(65534) != 0 || listen(fd, 8) != 0) {
      _exit(3);
    }
    const char up = 1;
    if (write(ready[1], &up, 1) != 1) _exit(4);
    for (;;) pause();
  }
  char up = 0;
  ASSERT_EQ(read(ready[0], &up, 1), 1);
  test::LogCapture log;
  InitRifle();
  BluetoothManager* manager = session::manager();
  EXPECT_TRUE(test::waitFor(
      [&] { return log.count("Pipe dll : pipe server runs as another user\n") >= 2; }));
  EXPECT_TRUE(test::inOrder(
      log.text(), {"Pipe dll : Try open pipe\n", "Pipe dll : pipe server runs as another user\n"}));
  EXPECT_FALSE(log.contains("Pipe dll : Pipe connected"));
  EXPECT_FALSE(log.contains("Pipe dll : Wrote ended."));
  EXPECT_EQ(session::manager(), manager);
  EXPECT_TRUE(test::BluetoothManagerPeer::running(*manager));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  unlink(address.sun_path);
  close(ready[0]);
  close(ready[1]);
}

// Another process that holds the name first (in the namespace any local
// user can bind in) cannot keep the companion from serving: its socket is a
// file of the user's own directory.
TEST(PipeLink, NameTakenOutsideTheUsersDirectoryDoesNotStopTheHandOver) {
  const std::string name = useFreshPipe();
  const int squatter = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  std::memcpy(abstract.sun_path + 1, name.data(), name.size());
  const auto abstract_length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(bind(squatter, reinterpret_cast<const sockaddr*>(&abstract), abstract_length), 0);
  ASSERT_EQ(listen(squatter, 8), 0);
  test::Companion companion(name, {});
  InitRifle();
  EXPECT_TRUE(test::waitFor([] { return link().redirected(); }, 10000));
  close(squatter);
}

// A game without a companion: the library looks for the pipe's directory
// under the temporary directory and creates nothing there (only the
// companion, the server, does).
TEST(PipeLink, LibraryCreatesNoDirectoryWithoutACompanion) {
  const std::string name = useFreshPipe();
  char base[] = "/tmp/kvr-nodir-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string dir = std::string(base) + "/kestrabar-" + std::to_string(geteuid());
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", base, 1);
  test::LogCapture log;
  InitRifle();
  ASSERT_TRUE(
      test::waitFor([&] { return log.count("Pipe dll : Could not open pipe. GLE=2\n") >= 2; }));
  struct stat info {};
  EXPECT_NE(lstat(dir.c_str(), &info), 0) << dir << " was created";
  rmdir(dir.c_str());
  rmdir(base);
}

// A directory that others can enter, or that is a link, is refused by both
// ends: whoever planted it could have bound the name there first.
class PipePlantedDirectory : public testing::TestWithParam<const char*> {};

TEST_P(PipePlantedDirectory, IsRefusedByLibraryAndCompanion) {
  const std::string name = useFreshPipe();
  char base[] = "/tmp/kvr-tmpdir-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string dir = std::string(base) + "/kestrabar-" + std::to_string(geteuid());
  const std::string elsewhere = std::string(base) + "/elsewhere";
  if (std::string(GetParam()) == "open") {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  } else {
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
  }
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", base, 1);
  const int expected = std::string(GetParam()) == "open" ? EACCES : ENOTDIR;
  EXPECT_EQ(platform::pipeServerCreate(name.c_str()), platform::kInvalidPipeServer);
  EXPECT_EQ(platform::pipeServerLastError(), static_cast<uint32_t>(expected));
  test::LogCapture log;
  InitRifle();
  EXPECT_TRUE(test::waitFor([&] {
    return log.contains("Pipe dll : Could not open pipe. GLE=" + std::to_string(expected) + "\n");
  }));
  unlink(dir.c_str());
  rmdir(dir.c_str());
  rmdir(elsewhere.c_str());
  rmdir(base);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PipePlantedDirectory, testing::Values("open", "link"),
                         [](const auto& info) {
                           return std::string(info.param[0] == 'o' ? "OpenToOthers" : "Link");
                         });

// A companion that takes the handshake and then reads nothing: the first
// command write that runs out of time (100 ms) begins a stall, and every
// command after it is dropped at once, counted, with one line, so the
// exports wait one write limit in all, however many follow.
TEST(PipeLink, AfterOneCommandWriteTimesOutTheFollowingAreDroppedAtOnce) {
  // Real-time pauses: the link stays redirected for seconds.
  const std::string name = useFreshPipe(1);
  test::Companion companion(name, {"--deaf"});
  test::LogCapture log;
  InitRifle();
  ASSERT_TRUE(test::waitFor([] { return link().redirected(); }, 10000));
  const auto elapsed_ms = [](const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  // Full once a rumble waited out its limit.
  bool full = false;
  for (int i = 0; i < 100000 && !full; ++i) {
    full = elapsed_ms([] { RumbleChannel(1, 0.0f, 0); }) >= 90;
  }
  ASSERT_TRUE(full);
  const std::string stalled =
      "Pipe dll : the companion takes no command message: the following ones are dropped until "
      "it reads again\n";
  ASSERT_TRUE(test::waitFor([&] { return log.count(stalled) == 1; }));
  // 150 kicks: 300 messages, as a game firing for 15 s at 10 shots a second
  // (each waited its 100 ms before: 15 s). A generous bound for the
  // sanitizer builds on two cores.
  EXPECT_LT(elapsed_ms([] {
              for (int i = 0; i < 150; ++i) Kick(200);
            }),
            1000);
  // Kick and KickChannel write two messages, Shot and ShotChannel three.
  const std::vector<std::pair<const char*, std::function<void()>>> rows = {
      {"Kick", [] { Kick(200); }},
      {"KickChannel", [] { KickChannel(200, 4); }},
      {"Shot", [] { Shot(200, 100, 0.5f); }},
      {"ShotChannel", [] { ShotChannel(200, 100, 0.0f, 7); }},
  };
  for (const auto& [label, call] : rows) EXPECT_LT(elapsed_ms(call), 100) << label;
  ASSERT_TRUE(link().redirected());
  EXPECT_EQ(test::PipeManagerPeer::droppedCommands(link()), 300 + 10);
  EXPECT_EQ(log.count(stalled), 1);
}

int openDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Peers that hold the pipe without answering, or answer once and then read
// nothing: once the peer has gone, the library holds as many descriptors
// as before it came.
class PipeHostilePeer : public testing::TestWithParam<const char*> {};

TEST_P(PipeHostilePeer, DescriptorsAreBackToTheBaselineOnceThePeerLeaves) {
  const std::string name = useFreshPipe();
  test::LogCapture log;
  InitRifle();
  const std::string no_pipe = "Pipe dll : Could not open pipe. GLE=2\n";
  ASSERT_TRUE(test::waitFor([&] { return log.count(no_pipe) >= 2; }));
  const int baseline = openDescriptors();
  {
    test::Companion companion(name, {GetParam()});
    // The library comes back after its first failure and finds the peer
    // still there (the deaf one holds the first connection and takes no
    // other).
    ASSERT_TRUE(test::waitFor([&] { return log.count("Pipe dll : Pipe fully initialized\n") >= 2; },
                              20000));
    EXPECT_GT(openDescriptors(), baseline);
  }
  const int failures = log.count(no_pipe);
  ASSERT_TRUE(test::waitFor([&] { return log.count(no_pipe) >= failures + 2; }, 20000));
  EXPECT_EQ(openDescriptors(), baseline);
}

INSTANTIATE_TEST_SUITE_P(Peers, PipeHostilePeer, testing::Values("--silent", "--deaf"),
                         [](const auto& info) {
                           return std::string(info.param[2] == 's' ? "Silent" : "Deaf");
                         });

TEST(PipeLink, HostThreadsSendCommandsThroughTakeoversAndGiveBacks) {
  const std::string name = useFreshPipe();
  // Closes the pipe after every second reply: takeover, give-back, again.
  test::Companion companion(name, {"--close-after", "2"});
  test::LogCapture log;
  InitRifle();
  std::atomic<bool> running{true};
  std::vector<std::thread> hosts;
  for (int i = 0; i < 8; ++i) {
    hosts.emplace_back([&, i] {
      while (running) {
        KickChannel(static_cast<uint8_t>(i), i % 8);
        RumbleChannel(static_cast<uint8_t>(100 + i), 0.25f * i, i);
        ShotChannel(1, 2, 0.0f, 7);
        (void)GetBatteryLevel();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  const bool cycled = test::waitFor(
      [&] {
        return log.count("Pipe dll : send to software break\n") >= 3 &&
               companion.count("companion : command") >= 100;
      },
      30000);
  running = false;
  for (auto& t : hosts) t.join();
  EXPECT_TRUE(cycled);
  EXPECT_GE(log.count("Pipe dll : answer is valid"), 3);
  // Every message the companion received was a whole, well-formed one.
  EXPECT_EQ(companion.count("unknown message"), 0);
}

TEST(PipeCompanion, StopsCleanlyOnSignals) {
  for (int signal : {SIGINT, SIGTERM}) {
    test::Companion companion(test::uniquePipeName(), {});
    EXPECT_EQ(companion.stop(signal), 0) << signal;
    EXPECT_TRUE(companion.output().find("companion : stopped\n") != std::string::npos);
  }
}

}  // namespace
}  // namespace kvr

#endif  // KVR_COMPANION_PATH
