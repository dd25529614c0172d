// The BlueZ backend's radio, device and socket operations against a BlueZ
// mock on a private bus, and against local socket pairs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "mock_bluez.h"
#include "platform/bluetooth.h"
#include "platform/bluez/bluez_bus.h"
#include "platform/sockets.h"
#include "protocol/protocol.h"
#include "test_support.h"

using namespace kvr::platform;
using kvr::test::MockBluez;

namespace {

// A search refills one BtDeviceInfo for every device, so the fields the tests check are copied out
// here, with the name converted to UTF-8.
struct Found {
  std::string name;
  uint64_t address;
  bool connected;
  bool authenticated;
};

// Every device one search returns, in order; `error` gets the code when the
// search returns nothing.
std::vector<Found> searchAll(BtRadio* radio, uint32_t* error = nullptr) {
  BtSearchParams params;
  params.radio = radio;
  BtDeviceInfo info;
  std::vector<Found> found;
  // A successful first call has already filled `info` with a device, which is why the loop below
  // stores before it asks for the next one.
  BtDeviceSearch* search = btFindFirstDevice(params, &info);
  if (search == nullptr) {
    if (error != nullptr) *error = btLastError();
    return found;
  }
  do {
    found.push_back({kvr::toUtf8(info.name), info.address, info.connected, info.authenticated});
  } while (btFindNextDevice(search, &info));
  // The loop also ends when the next call fails for another reason. The code tells a complete list
  // from one cut short, and it is read before the close so that it belongs to that call.
  EXPECT_EQ(btLastError(), kBtErrorNoMoreItems);
  btFindDeviceClose(search);
  return found;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own mock,
// without adapters or devices. Where something the mock needs is missing, SetUp skips the test
// before starting anything.
class BluezBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MockBluez::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string error = m_mock.start();
    ASSERT_EQ(error, "");
  }
  MockBluez m_mock;
};

// Four devices cover the combinations: 0009 is paired only, "Connected only" is what its name
// says, "Other 1" is both, and 0010 is neither and must not be listed. The expected order follows
// the addresses, not the order of adding: ...:20 is added after AA:BB:... but comes before it.
TEST_F(BluezBackend, SearchListsPairedAndConnectedDevicesWithTheirDetails) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:09", "KestrabarVR 0009"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:10", "KestrabarVR 0010"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "AA:BB:CC:DD:EE:F1", "Other 1"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:20", "Connected only"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "00:11:22:33:44:09"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "AA:BB:CC:DD:EE:F1"));
  ASSERT_TRUE(m_mock.connectDevice("hci0", "AA:BB:CC:DD:EE:F1"));
  ASSERT_TRUE(m_mock.connectDevice("hci0", "00:11:22:33:44:20"));

  BtRadio* radio = nullptr;
  BtRadioFind* find = btFindFirstRadio(&radio);
  ASSERT_NE(find, nullptr);
  ASSERT_NE(radio, nullptr);
  const auto found = searchAll(radio);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "KestrabarVR 0009");
  // The first octet of the text is the most significant byte of the number, so 00:11:22:33:44:09
  // becomes 0x001122334409.
  EXPECT_EQ(found[0].address, 0x001122334409u);
  EXPECT_FALSE(found[0].connected);
  EXPECT_TRUE(found[0].authenticated);
  EXPECT_EQ(found[1].name, "Connected only");
  EXPECT_TRUE(found[1].connected);
  EXPECT_FALSE(found[1].authenticated);
  EXPECT_EQ(found[2].name, "Other 1");
  EXPECT_EQ(found[2].address, 0xAABBCCDDEEF1u);
  EXPECT_TRUE(found[2].connected);
  EXPECT_TRUE(found[2].authenticated);

  BtRadio* next = nullptr;
  EXPECT_FALSE(btFindNextRadio(find, &next));
  EXPECT_EQ(btLastError(), kBtErrorNoMoreItems);
  // The radio and the find that produced it are separate handles, and the caller closes both.
  btCloseRadio(radio);
  btFindRadioClose(find);
}

TEST_F(BluezBackend, RadiosComeInObjectPathOrderAndEachSearchesItsOwnDevices) {
  // Added in the opposite order to their paths.
  ASSERT_TRUE(m_mock.addAdapter("hci1"));
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addDevice("hci1", "00:00:00:00:01:01", "KestrabarVR 0101"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:00:00:00:00:01", "KestrabarVR 0001"));
  ASSERT_TRUE(m_mock.pairDevice("hci1", "00:00:00:00:01:01"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "00:00:00:00:00:01"));

  BtRadio* radio = nullptr;
  BtRadioFind* find = btFindFirstRadio(&radio);
  ASSERT_NE(find, nullptr);
  std::vector<std::string> names;
  do {
    const auto found = searchAll(radio);
    // Both adapters have one paired device, so a size of 2 here would mean that the search ignored
    // its radio.
    ASSERT_EQ(found.size(), 1u);
    names.push_back(found[0].name);
    btCloseRadio(radio);
    radio = nullptr;
  } while (btFindNextRadio(find, &radio));
  btFindRadioClose(find);
  EXPECT_EQ(names, (std::vector<std::string>{"KestrabarVR 0001", "KestrabarVR 0101"}));

  // A null radio searches every adapter.
  const auto all = searchAll(nullptr);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "KestrabarVR 0001");
  EXPECT_EQ(all[1].name, "KestrabarVR 0101");
}

TEST_F(BluezBackend, NoAdapterOrNoPairedDeviceGivesNoMoreItems) {
  // A non-null start value, never used as a pointer, shows that the failed find itself writes
  // null.
  BtRadio* radio = reinterpret_cast<BtRadio*>(1);
  EXPECT_EQ(btFindFirstRadio(&radio), nullptr);
  EXPECT_EQ(radio, nullptr);
  EXPECT_EQ(btLastError(), kBtErrorNoMoreItems);
  BtRadio* next = nullptr;
  EXPECT_FALSE(btFindNextRadio(nullptr, &next));

  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  // The device exists but is neither paired nor connected, so the search ends with the same code
  // as one without any adapter.
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:10", "KestrabarVR 0010"));
  uint32_t error = 0;
  EXPECT_TRUE(searchAll(nullptr, &error).empty());
  EXPECT_EQ(error, kBtErrorNoMoreItems);
}

// The device is connected but not paired: connected so that the search returns it, unpaired so
// that there is something left to do.
TEST_F(BluezBackend, AuthenticationPairsTheDevice) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:30", "KestrabarVR 0030"));
  ASSERT_TRUE(m_mock.connectDevice("hci0", "00:11:22:33:44:30"));
  BtRadio* radio = nullptr;
  BtRadioFind* find = btFindFirstRadio(&radio);
  ASSERT_NE(find, nullptr);

  BtSearchParams params;
  params.radio = radio;
  BtDeviceInfo info;
  BtDeviceSearch* search = btFindFirstDevice(params, &info);
  ASSERT_NE(search, nullptr);
  btFindDeviceClose(search);
  ASSERT_FALSE(info.authenticated);
  btAuthenticateDevice(radio, &info);
  // The call updates the caller's record in place. The new search after it shows that the pairing
  // was made on the BlueZ side too, not just in this record.
  EXPECT_TRUE(info.authenticated);
  const auto found = searchAll(radio);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].authenticated);

  // Pairing it again is refused by BlueZ; the request just returns.
  btAuthenticateDevice(radio, &info);
  EXPECT_NE(btLastError(), 0u);
  btCloseRadio(radio);
  btFindRadioClose(find);
}

// Stopping the whole bus must give a code different from "no more items", so that callers can tell
// a failure from an empty result. After the restart the same process finds a radio again without
// any call to reset the backend.
TEST_F(BluezBackend, BusGoneGivesAnErrorCodeAndComesBack) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  m_mock.stop();
  BtRadio* radio = nullptr;
  EXPECT_EQ(btFindFirstRadio(&radio), nullptr);
  const uint32_t code = btLastError();
  EXPECT_NE(code, 0u);
  EXPECT_NE(code, kBtErrorNoMoreItems);
  uint32_t error = 0;
  EXPECT_TRUE(searchAll(nullptr, &error).empty());
  EXPECT_NE(error, kBtErrorNoMoreItems);

  ASSERT_EQ(m_mock.start(), "");
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  BtRadioFind* find = btFindFirstRadio(&radio);
  ASSERT_NE(find, nullptr);
  btCloseRadio(radio);
  btFindRadioClose(find);
}

// Only the BlueZ mock is stopped here; the bus still runs and answers that nobody owns the name.
TEST_F(BluezBackend, BusWithoutBluezGivesTheMappedErrno) {
  m_mock.stopMock();
  BtRadio* radio = nullptr;
  EXPECT_EQ(btFindFirstRadio(&radio), nullptr);
  // org.freedesktop.DBus.Error.ServiceUnknown
  EXPECT_EQ(btLastError(), static_cast<uint32_t>(EHOSTUNREACH));
}

// The frozen mock stays on the bus but does not reply, so only the backend's own time limit can
// end the call. The time is taken before the mock is released and so covers that call alone.
TEST_F(BluezBackend, PeerThatNeverAnswersTimesOut) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  m_mock.freezeMock(true);
  const auto start = std::chrono::steady_clock::now();
  BtRadio* radio = nullptr;
  EXPECT_EQ(btFindFirstRadio(&radio), nullptr);
  const auto waited = std::chrono::steady_clock::now() - start;
  m_mock.freezeMock(false);
  EXPECT_EQ(btLastError(), static_cast<uint32_t>(ETIMEDOUT));
  EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST_F(BluezBackend, SeveralThreadsSearchAtOnce) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:09", "KestrabarVR 0009"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "00:11:22:33:44:09"));
  // One counter per thread, written by that thread alone and read after the joins, so no lock is
  // needed.
  std::vector<int> ok(6, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 5; ++i) {
        BtRadio* radio = nullptr;
        BtRadioFind* find = btFindFirstRadio(&radio);
        // A failed find skips the increment, so the thread's count stays below 5 and the check at
        // the end reports it.
        if (find == nullptr) continue;
        if (searchAll(radio).size() == 1) ++ok[t];
        btCloseRadio(radio);
        btFindRadioClose(find);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : ok) EXPECT_EQ(count, 5);
}

TEST(BluezAddress, ParsesOnlyTheColonForm) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  // The refused texts are, in order: empty, one octet short, one digit too many, wrong separator,
  // a digit that is not hexadecimal, and a blank in place of the last digit.
  const Case cases[] = {
      {"00:11:22:33:44:55", true, 0x001122334455u},
      {"aa:bb:cc:dd:ee:ff", true, 0xAABBCCDDEEFFu},
      {"AA:BB:CC:DD:EE:FF", true, 0xAABBCCDDEEFFu},
      {"", false, 0},
      {"00:11:22:33:44", false, 0},
      {"00:11:22:33:44:555", false, 0},
      {"00-11-22-33-44-55", false, 0},
      {"0G:11:22:33:44:55", false, 0},
      {"00:11:22:33:44:5 ", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(bluez::parseAddress(c.text, &value), c.ok) << c.text;
    // The value is compared for accepted texts only; what a refused text leaves in it is not part
    // of this test.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(BluezSockets, StartupGrantsTwoPointTwo) {
  int major = 0;
  int minor = 0;
  EXPECT_EQ(sockStartup(&major, &minor), 0);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 2);
}

// Either outcome passes, because the result depends on the kernel the test runs on.
TEST(BluezSockets, RfcommSocketOrTheKernelsReason) {
  const SocketHandle socket = sockOpenRfcomm();
  if (socket == kInvalidSocket) {
    // Kernels built without Bluetooth refuse the address family.
    EXPECT_EQ(sockLastError(), EAFNOSUPPORT);
  } else {
    sockClose(socket);
  }
}

// A connected local pair standing in for a device link.
class SocketPair : public ::testing::Test {
 protected:
  // The first descriptor goes to the code under test; the second plays the device and is used with
  // plain read, write and close.
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0); }
  void TearDown() override {
    for (int fd : m_fds) {
      // A test that closes the peer early sets its entry to -1, so it is not closed twice, which
      // could hit a descriptor that has since reused the number.
      if (fd >= 0) close(fd);
    }
  }
  SocketHandle ours() const { return static_cast<SocketHandle>(m_fds[0]); }
  int m_fds[2] = {-1, -1};
};

TEST_F(SocketPair, SendAndReceiveOneByteAtATime) {
  const auto packet = kvr::protocol::commandPacket(kvr::protocol::kKick, 200);
  EXPECT_EQ(sockSend(ours(), packet.data(), 4), 4);
  uint8_t got[4] = {};
  ASSERT_EQ(read(m_fds[1], got, 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(packet.begin(), packet.end()));

  // Both bytes arrive in one write, so the first receive must take 0x37 and leave 0x38 queued for
  // the second.
  ASSERT_EQ(write(m_fds[1], "\x37\x38", 2), 2);
  uint8_t byte = 0;
  EXPECT_EQ(sockRecvByte(ours(), &byte, 1000), RecvResult::kByte);
  EXPECT_EQ(byte, 0x37);
  // A limit of -1 waits without end; it cannot hang here because the byte is already queued.
  EXPECT_EQ(sockRecvByte(ours(), &byte, -1), RecvResult::kByte);
  EXPECT_EQ(byte, 0x38);
}

TEST_F(SocketPair, ReceiveTimesOutThenSeesTheClose) {
  uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sockRecvByte(ours(), &byte, 50), RecvResult::kTimeout);
  // The bound is 5 ms below the requested 50, which leaves room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  // A limit of 0 polls: with nothing queued it reports a timeout at once.
  EXPECT_EQ(sockRecvByte(ours(), &byte, 0), RecvResult::kTimeout);
  close(m_fds[1]);
  m_fds[1] = -1;
  // An orderly close by the peer is reported as closed, distinct from both a timeout and an error.
  EXPECT_EQ(sockRecvByte(ours(), &byte, 1000), RecvResult::kClosed);
}

// The receive has no time limit and the peer sends nothing, so the shutdown from the other thread
// is what ends it.
TEST_F(SocketPair, ShutdownEndsAPendingReceive) {
  RecvResult result = RecvResult::kByte;
  std::atomic<pid_t> reader_id{0};
  std::thread reader([&] {
    reader_id = kvr::test::threadId();
    uint8_t byte = 0;
    result = sockRecvByte(ours(), &byte, -1);
  });
  // Without this wait the shutdown could run before the receive starts, and the test would no
  // longer cover a pending one.
  kvr::test::waitUntilBlocked(reader_id);
  sockShutdown(ours());
  // `result` is a plain variable written by the reader; the join makes it readable here without a
  // race.
  reader.join();
  EXPECT_EQ(result, RecvResult::kClosed);
}

TEST_F(SocketPair, SendToAPeerThatWentAwayFailsWithoutASignal) {
  // SIGPIPE keeps its default action, which would end the test process.
  std::signal(SIGPIPE, SIG_DFL);
  close(m_fds[1]);
  m_fds[1] = -1;
  const auto packet = kvr::protocol::commandPacket(kvr::protocol::kKick, 0);
  // Reaching this check at all shows that no signal was raised; the broken link appears as -1 with
  // EPIPE instead.
  EXPECT_EQ(sockSend(ours(), packet.data(), 4), -1);
  EXPECT_EQ(sockLastError(), EPIPE);
}

TEST(BluezSockets, InvalidHandlesFailWithEbadf) {
  uint8_t byte = 0;
  EXPECT_EQ(sockSend(kInvalidSocket, &byte, 1), -1);
  EXPECT_EQ(sockLastError(), EBADF);
  EXPECT_EQ(sockRecvByte(kInvalidSocket, &byte, 10), RecvResult::kError);
  EXPECT_EQ(sockLastError(), EBADF);
  EXPECT_EQ(sockConnect(kInvalidSocket, 0x001122334455u), -1);
  EXPECT_EQ(sockLastError(), EBADF);
  // Shutdown and close must simply return for an invalid handle, so cleanup code may call them
  // without checking first.
  sockShutdown(kInvalidSocket);
  sockClose(kInvalidSocket);
}

}  // namespace
