// The simulator's test helpers (waiting for a link, taking writes without the
// keep-alive bytes, decoding command packets), with the platform socket
// functions playing the library so each test fixes exactly what is queued.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_Sim.h"
#include "platform/sim/sim_state.h"
#include "platform/sockets.h"
#include "protocol/protocol.h"
#include "test_support.h"

namespace kvr::platform {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kKeepAlive = {protocol::kPingByte};
const Bytes kRumbleStop = test::commandBytes(protocol::kRumble, 0);

// A new device and a library-side socket to it, connected on request.
struct Rig {
  int id = -1;
  SocketHandle socket = kInvalidSocket;
  explicit Rig(const char* name) {
    id = KestrabarSimAddDevice(name, 0);
    socket = sockOpenRfcomm();
    EXPECT_GE(id, 0);
    EXPECT_NE(socket, kInvalidSocket);
  }
  ~Rig() { sockClose(socket); }
  void connect() const {
    EXPECT_EQ(sockConnect(socket, sim::kFirstAddress + static_cast<uint64_t>(id)), 0);
  }
  void send(const Bytes& bytes) const {
    EXPECT_EQ(sockSend(socket, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
  }
};

// The next write that is not a keep-alive byte, or {0xEE, -result}.
Bytes takeNonKeepAlive(int id, int timeout_ms = 2000, int capacity = 256) {
  unsigned char buffer[256];
  const int n = KestrabarSimTakeNonKeepAliveWrite(id, buffer, capacity, timeout_ms);
  if (n < 0) return {0xEE, static_cast<uint8_t>(-n)};
  return {buffer, buffer + n};
}

TEST(SimHelpers, WaitLinkedNeedsAnOpenLinkThatCarriedASend) {
  EXPECT_EQ(KestrabarSimWaitLinked(-1, 10), -2);
  EXPECT_EQ(KestrabarSimWaitLinked(1000, 10), -2);

  Rig rig("helpers wait");
  EXPECT_EQ(KestrabarSimWaitLinked(rig.id, 20), -1);  // never connected
  rig.connect();
  EXPECT_EQ(KestrabarSimWaitLinked(rig.id, 20), -1);  // connected, nothing sent yet

  // A waiter started before the send returns once the send arrives.
  int waited = 1;
  std::atomic<pid_t> waiter_id{0};
  std::thread waiter([&] {
    waiter_id = test::threadId();
    waited = KestrabarSimWaitLinked(rig.id, 10000);
  });
  test::waitUntilBlocked(waiter_id, test::BlockedIn::kAnyWait);
  rig.send(test::commandBytes(protocol::kRumble, protocol::kGreetingPower));
  waiter.join();
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(KestrabarSimWaitLinked(rig.id, 0), 0);

  // Switched off: the link is cut, so the device is no longer linked; a new
  // link counts only after its own first send.
  ASSERT_EQ(KestrabarSimSetReachable(rig.id, false), 0);
  EXPECT_EQ(KestrabarSimWaitLinked(rig.id, 20), -1);
  ASSERT_EQ(KestrabarSimSetReachable(rig.id, true), 0);
  const SocketHandle relink = sockOpenRfcomm();
  EXPECT_EQ(sockConnect(relink, sim::kFirstAddress + static_cast<uint64_t>(rig.id)), 0);
  EXPECT_EQ(KestrabarSimWaitLinked(rig.id, 20), -1);
  EXPECT_EQ(sockSend(relink, kKeepAlive.data(), 1), 1);
  EXPECT_EQ(KestrabarSimWaitLinked(rig.id, 2000), 0);
  sockClose(relink);
}

TEST(SimHelpers, TakeNonKeepAliveWriteSkipsOnlyLoneKeepAliveBytes) {
  EXPECT_EQ(takeNonKeepAlive(-1, 10), (Bytes{0xEE, 2}));
  Rig rig("helpers take");
  rig.connect();
  const std::vector<Bytes> sent = {kKeepAlive, kKeepAlive,   {0x2A, 0xB0, 0x00, 0xC8},
                                   kKeepAlive, {0x4C, 0x4C}, {0x01, 0x02, 0x03}};
  for (const Bytes& bytes : sent) rig.send(bytes);

  EXPECT_EQ(takeNonKeepAlive(rig.id), (Bytes{0x2A, 0xB0, 0x00, 0xC8}));
  EXPECT_EQ(takeNonKeepAlive(rig.id), (Bytes{0x4C, 0x4C}));  // two bytes: not a keep-alive
  // Too small a buffer: -2, and the write stays queued.
  EXPECT_EQ(takeNonKeepAlive(rig.id, 2000, 2), (Bytes{0xEE, 2}));
  EXPECT_EQ(takeNonKeepAlive(rig.id), (Bytes{0x01, 0x02, 0x03}));
  // Only keep-alive bytes left: time-out, and they are gone.
  rig.send(kKeepAlive);
  EXPECT_EQ(takeNonKeepAlive(rig.id, 20), (Bytes{0xEE, 1}));
  unsigned char byte = 0;
  EXPECT_EQ(KestrabarSimTakeWrite(rig.id, &byte, 1, 0), -1);

  // A write that comes while waiting ends the wait.
  const pid_t taker = test::threadId();
  std::thread late([&] {
    test::waitUntilBlocked(taker, test::BlockedIn::kAnyWait);
    rig.send(kKeepAlive);
    rig.send(kRumbleStop);
  });
  EXPECT_EQ(takeNonKeepAlive(rig.id, 10000), kRumbleStop);
  late.join();
}

TEST(SimHelpers, DecodeCommandAcceptsOnlyCommandPackets) {
  struct Case {
    Bytes bytes;
    int result;
    int kind;
    int power;
  };
  const Case cases[] = {
      {{0x2A, 0xB0, 0x00, 0xC8}, 0, KESTRABAR_SIM_KICK, 200},
      {{0x2A, 0xB0, 0x01, 0xFF}, 0, KESTRABAR_SIM_RUMBLE, 255},
      {{0x2A, 0xB0, 0x01, 0x00}, 0, KESTRABAR_SIM_RUMBLE, 0},
      {{0x2A, 0xB0, 0x02, 0x10}, -1, 0, 0},        // unknown kind
      {{0x2A, 0xB1, 0x00, 0x10}, -1, 0, 0},        // wrong prefix
      {{0x2A, 0xB0, 0x94}, -1, 0, 0},              // version request
      {{0x2A, 0xB0, 0x00, 0x10, 0x00}, -1, 0, 0},  // too long
      {{0x4C}, -1, 0, 0},
      {{}, -1, 0, 0},
  };
  for (const Case& c : cases) {
    KestrabarSimCommand command{-7, -7};
    EXPECT_EQ(KestrabarSimDecodeCommand(c.bytes.data(), static_cast<int>(c.bytes.size()), &command),
              c.result)
        << ::testing::PrintToString(c.bytes);
    if (c.result == 0) {
      EXPECT_EQ(command.kind, c.kind);
      EXPECT_EQ(command.power, c.power);
    }
  }
  const unsigned char kick[] = {0x2A, 0xB0, 0x00, 0x01};
  KestrabarSimCommand command{};
  EXPECT_EQ(KestrabarSimDecodeCommand(nullptr, 4, &command), -1);
  EXPECT_EQ(KestrabarSimDecodeCommand(kick, 4, nullptr), -1);
  EXPECT_EQ(KestrabarSimDecodeCommand(kick, -4, &command), -1);
}

TEST(SimHelpers, TakeCommandDecodesAndLeavesOtherWritesQueued) {
  KestrabarSimCommand command{};
  EXPECT_EQ(KestrabarSimTakeCommand(-1, &command, 10), -2);
  Rig rig("helpers command");
  EXPECT_EQ(KestrabarSimTakeCommand(rig.id, nullptr, 10), -2);
  EXPECT_EQ(KestrabarSimTakeCommand(rig.id, &command, 20), -1);
  rig.connect();
  rig.send(kKeepAlive);
  rig.send(test::commandBytes(protocol::kKick, 200));
  rig.send(test::requestBytes(protocol::kVersionRequest));
  rig.send(kKeepAlive);
  rig.send(test::commandBytes(protocol::kRumble, 150));

  ASSERT_EQ(KestrabarSimTakeCommand(rig.id, &command, 2000), 0);
  EXPECT_EQ(command.kind, KESTRABAR_SIM_KICK);
  EXPECT_EQ(command.power, 200);
  // Not a command: -3, and the write is still there for KestrabarSimTakeWrite.
  EXPECT_EQ(KestrabarSimTakeCommand(rig.id, &command, 2000), -3);
  EXPECT_EQ(KestrabarSimTakeCommand(rig.id, &command, 2000), -3);
  unsigned char buffer[8];
  EXPECT_EQ(KestrabarSimTakeWrite(rig.id, buffer, sizeof buffer, 0), 3);
  ASSERT_EQ(KestrabarSimTakeCommand(rig.id, &command, 2000), 0);
  EXPECT_EQ(command.kind, KESTRABAR_SIM_RUMBLE);
  EXPECT_EQ(command.power, 150);
}

}  // namespace
}  // namespace kvr::platform
