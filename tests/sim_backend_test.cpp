// The simulated radio as the library sees it: the platform functions called
// directly, with the control exports playing the devices.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_Sim.h"
#include "platform/bluetooth.h"
#include "platform/sockets.h"
#include "protocol/protocol.h"
#include "test_support.h"

namespace kvr::platform {

// Stands in for the pipe backend while this binary is linked without it; the
// backend's own definition wins when it is present.
__attribute__((weak)) bool pipeSetCompanionName(const char* name) { return name != nullptr; }

namespace {

struct Found {
  std::u16string name;
  BtDeviceInfo info;
};

// Every device a search on `radio` reports.
std::vector<Found> search(BtRadio* radio) {
  BtSearchParams params;
  params.radio = radio;
  BtDeviceInfo info;
  std::vector<Found> found;
  BtDeviceSearch* s = btFindFirstDevice(params, &info);
  // The first call has already filled info, so the loop records before it asks for the next
  // device. A null handle means nothing was found, and there is then no search to close.
  if (s == nullptr) return found;
  do {
    found.push_back({info.name, info});
  } while (btFindNextDevice(s, &info));
  btFindDeviceClose(s);
  return found;
}

// The search's record of the device called `name`; fails the test when absent.
BtDeviceInfo infoFor(const std::u16string& name) {
  // Each call runs a fresh search over every radio, so the record shows the device's state at that
  // moment. The first match wins, so the name must be unique among the devices present.
  for (const Found& f : search(nullptr))
    if (f.name == name) return f.info;
  // A helper that returns a value cannot use the fatal gtest macros, so the test is marked failed
  // and goes on with an empty record.
  ADD_FAILURE() << "device not found";
  return {};
}

bool contains(const std::vector<Found>& found, const std::u16string& name) {
  for (const Found& f : found)
    if (f.name == name) return true;
  return false;
}

std::vector<BtRadio*> radios() {
  std::vector<BtRadio*> all;
  BtRadio* radio = nullptr;
  BtRadioFind* find = btFindFirstRadio(&radio);
  if (find == nullptr) return all;
  do {
    all.push_back(radio);
  } while (btFindNextRadio(find, &radio));
  btFindRadioClose(find);
  return all;
}

// A linked socket to a new device called `name`.
struct LinkedDevice {
  int id = -1;
  SocketHandle socket = kInvalidSocket;
  explicit LinkedDevice(const char* name) {
    id = KestrabarSimAddDevice(name, 0);
    socket = sockOpenRfcomm();
    EXPECT_GE(id, 0);
    EXPECT_NE(socket, kInvalidSocket);
    // The name is widened byte by byte to UTF-16, which holds only for ASCII names; a name with a
    // two-byte character would not be found by infoFor.
    EXPECT_EQ(sockConnect(socket, infoFor(std::u16string(name, name + strlen(name))).address), 0);
  }
  // Closing here also covers a test that leaves early through a failed ASSERT. Tests therefore
  // must not close this socket themselves.
  ~LinkedDevice() { sockClose(socket); }
};

std::vector<uint8_t> take(int id, int timeout_ms = 2000) {
  unsigned char buffer[256];
  const int n = KestrabarSimTakeWrite(id, buffer, sizeof buffer, timeout_ms);
  // An error comes back as two marker bytes, so a comparison with the expected write fails and
  // shows the code: a time-out of -1 gives {0xEE, 1}.
  if (n < 0) return {0xEE, static_cast<uint8_t>(-n)};  // never a real write here
  return {buffer, buffer + n};
}

// Bytes that arrive on the library's end until `count` came or nothing more
// comes within `timeout_ms`.
std::string receive(SocketHandle socket, size_t count, int timeout_ms = 2000) {
  std::string bytes;
  uint8_t byte = 0;
  // The count is tested first, so no byte beyond it is taken from the socket. The time-out applies
  // to each byte, not to the whole call, and a closed link ends the loop just as a time-out does,
  // leaving a short string.
  while (bytes.size() < count && sockRecvByte(socket, &byte, timeout_ms) == RecvResult::kByte)
    bytes += static_cast<char>(byte);
  return bytes;
}

TEST(SimBackend, SearchesReportTheDevicesOfEachRadio) {
  ASSERT_EQ(KestrabarSimSetRadioCount(3), 0);
  ASSERT_GE(KestrabarSimAddDevice("search A", 0), 0);
  ASSERT_GE(KestrabarSimAddDevice("search B", 1), 0);
  ASSERT_GE(KestrabarSimAddDevice("search C", 1), 0);
  const std::vector<BtRadio*> all = radios();
  ASSERT_EQ(all.size(), 3u);

  const auto on0 = search(all[0]);
  const auto on1 = search(all[1]);
  EXPECT_TRUE(contains(on0, u"search A"));
  EXPECT_FALSE(contains(on0, u"search B"));
  EXPECT_TRUE(contains(on1, u"search B") && contains(on1, u"search C"));
  EXPECT_FALSE(contains(on1, u"search A"));

  const auto everywhere = search(nullptr);
  EXPECT_TRUE(contains(everywhere, u"search A") && contains(everywhere, u"search B") &&
              contains(everywhere, u"search C"));
  const BtDeviceInfo a = infoFor(u"search A");
  const BtDeviceInfo b = infoFor(u"search B");
  // sockConnect picks a device by its address alone, so two devices sharing one could not be told
  // apart.
  EXPECT_NE(a.address, b.address);
  EXPECT_TRUE(a.connected && a.authenticated && a.remembered);

  // Radio 2 has no device; once the count drops, radio 1's devices are gone.
  BtDeviceInfo info;
  BtSearchParams params;
  params.radio = all[2];
  EXPECT_EQ(btFindFirstDevice(params, &info), nullptr);
  // An empty search gives a null handle plus this error, the same pair that an enumeration without
  // radios gives.
  EXPECT_EQ(btLastError(), kBtErrorNoMoreItems);
  ASSERT_EQ(KestrabarSimSetRadioCount(1), 0);
  EXPECT_EQ(radios().size(), 1u);
  EXPECT_FALSE(contains(search(nullptr), u"search B"));
}

TEST(SimBackend, WithoutRadiosTheEnumerationFails) {
  // Counts from 0 to 8 are valid: 9 and -1 are refused here, while both ends of the range are
  // accepted below.
  EXPECT_EQ(KestrabarSimSetRadioCount(9), -1);
  EXPECT_EQ(KestrabarSimSetRadioCount(-1), -1);
  ASSERT_EQ(KestrabarSimSetRadioCount(0), 0);
  // Starting from a non-null value shows that the failed call itself clears the pointer.
  BtRadio* radio = reinterpret_cast<BtRadio*>(1);
  EXPECT_EQ(btFindFirstRadio(&radio), nullptr);
  EXPECT_EQ(radio, nullptr);
  EXPECT_EQ(btLastError(), kBtErrorNoMoreItems);
  EXPECT_FALSE(btFindNextRadio(nullptr, &radio));
  ASSERT_EQ(KestrabarSimSetRadioCount(8), 0);
  EXPECT_EQ(radios().size(), 8u);
}

TEST(SimBackend, DeviceNamesAreCheckedAndConvertedFromUtf8) {
  const std::string e_acute = "\xC3\xA9";        // one UTF-16 unit
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // The limit is 247 UTF-16 units, not bytes or characters. 247 two-byte letters make 494 bytes
  // and pass; one more unit is refused, and so are 124 emoji, because their surrogate pairs make
  // 248 units.
  std::string units247, units248, pairs124;
  for (int i = 0; i < 247; ++i) units247 += e_acute;
  units248 = units247 + "x";
  for (int i = 0; i < 124; ++i) pairs124 += emoji;
  struct Case {
    const char* name;
    int radio;
    bool accepted;
  } cases[] = {{nullptr, 0, false},
               {"ok", -1, false},
               {"ok", 8, false},
               {units247.c_str(), 7, true},
               {units248.c_str(), 0, false},
               {pairs124.c_str(), 0, false},
               {"", 0, true}};
  for (const Case& c : cases) {
    const int id = KestrabarSimAddDevice(c.name, c.radio);
    EXPECT_EQ(id >= 0, c.accepted) << (c.name ? c.name : "(null)") << " radio " << c.radio;
  }

  const std::string mixed = "KestrabarVR " + e_acute + emoji;
  ASSERT_GE(KestrabarSimAddDevice(mixed.c_str(), 0), 0);
  // The emoji must arrive as the surrogate pair D83D DE00, which is what the u"" literal holds on
  // the expected side.
  EXPECT_TRUE(contains(search(nullptr), u"KestrabarVR \u00E9\U0001F600"));
}

TEST(SimBackend, AuthenticationRequestAuthenticatesTheDevice) {
  const int id = KestrabarSimAddDevice("auth", 0);
  ASSERT_EQ(KestrabarSimSetAuthenticated(id, false), 0);
  EXPECT_EQ(KestrabarSimSetAuthenticated(id + 1000, false), -1);
  BtDeviceInfo info = infoFor(u"auth");
  EXPECT_FALSE(info.authenticated);
  EXPECT_FALSE(infoFor(u"auth").authenticated);  // stays so until asked

  // The call has to update both the caller's record and the simulated device, so the flag is
  // checked in info and again through a new search.
  btAuthenticateDevice(nullptr, &info);
  EXPECT_TRUE(info.authenticated);
  EXPECT_TRUE(infoFor(u"auth").authenticated);
}

TEST(SimBackend, ConnectionsFailForUnknownAndSwitchedOffDevices) {
  const int id = KestrabarSimAddDevice("connect", 0);
  const uint64_t address = infoFor(u"connect").address;
  SocketHandle s = sockOpenRfcomm();
  ASSERT_NE(s, kInvalidSocket);
  // No device has this address. The failed attempts leave the socket usable: the same one is tried
  // again below and finally connects.
  EXPECT_EQ(sockConnect(s, 0x123), -1);
  EXPECT_NE(sockLastError(), 0);
  EXPECT_EQ(sockSend(s, "x", 1), -1);  // not connected

  ASSERT_EQ(KestrabarSimSetReachable(id, false), 0);
  EXPECT_FALSE(infoFor(u"connect").connected);
  EXPECT_EQ(sockConnect(s, address), -1);
  EXPECT_EQ(sockLastError(), ETIMEDOUT);
  // Only successful connections count, so the refused attempt leaves 0. An unknown id gives -1
  // instead, which keeps it distinct from a device that was never linked.
  EXPECT_EQ(KestrabarSimLinkCount(id), 0);

  ASSERT_EQ(KestrabarSimSetReachable(id, true), 0);
  EXPECT_TRUE(infoFor(u"connect").connected);
  EXPECT_EQ(sockConnect(s, address), 0);
  EXPECT_EQ(KestrabarSimLinkCount(id), 1);
  EXPECT_EQ(KestrabarSimLinkCount(-1), -1);
  sockClose(s);
  // Once the library's end is closed the device has no current link, so it cannot send, although
  // it is still switched on.
  EXPECT_EQ(KestrabarSimSend(id, reinterpret_cast<const unsigned char*>("x"), 1), -1);
}

TEST(SimBackend, EachSendCallIsOneWriteInOrder) {
  LinkedDevice d("writes");
  const auto packet = protocol::commandPacket(protocol::kKick, 200);
  EXPECT_EQ(sockSend(d.socket, packet.data(), 4), 4);
  // A send of zero bytes is queued as a write of its own, so the device sees three writes here: 4
  // bytes, 0 bytes and 1 byte.
  EXPECT_EQ(sockSend(d.socket, packet.data(), 0), 0);
  EXPECT_EQ(sockSend(d.socket, "L", 1), 1);

  unsigned char small[3];
  EXPECT_EQ(KestrabarSimTakeWrite(d.id, small, 3, 100), -2);  // too small: stays queued
  EXPECT_EQ(take(d.id), std::vector<uint8_t>(packet.begin(), packet.end()));
  // The empty write is returned as 0, which differs from the -1 of a time-out; with nothing to
  // copy, a null buffer of size 0 is enough.
  EXPECT_EQ(KestrabarSimTakeWrite(d.id, nullptr, 0, 100), 0);
  EXPECT_EQ(take(d.id), std::vector<uint8_t>{'L'});
  EXPECT_EQ(KestrabarSimTakeWrite(d.id + 1000, small, 3, 0), -2);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KestrabarSimTakeWrite(d.id, small, 3, 150), -1);
  // The bound is 10 ms under the requested 150 ms, to allow for a wait that ends slightly early by
  // this clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

TEST(SimBackend, TakeWriteWakesForASendFromAnotherThread) {
  LinkedDevice d("waiter");
  // The id is read here, on the thread that will wait; inside the lambda it would be the sender's
  // own.
  const pid_t taker = test::threadId();
  std::thread sender([&] {
    // Sending only once the taker is blocked makes the test exercise the wake-up, not a write that
    // was already queued.
    test::waitUntilBlocked(taker, test::BlockedIn::kAnyWait);
    sockSend(d.socket, "ab", 2);
  });
  EXPECT_EQ(take(d.id, 5000), (std::vector<uint8_t>{'a', 'b'}));
  sender.join();
}

TEST(SimBackend, DeviceBytesReachTheLibraryAndShutdownEndsAReceive) {
  LinkedDevice d("bytes");
  const unsigned char line[] = {'T', '1', '\n'};
  EXPECT_EQ(KestrabarSimSend(d.id, line, 3), 3);
  EXPECT_EQ(receive(d.socket, 3), "T1\n");
  EXPECT_EQ(KestrabarSimSend(d.id, nullptr, -1), -1);

  uint8_t byte = 0;
  EXPECT_EQ(sockRecvByte(d.socket, &byte, 30), RecvResult::kTimeout);
  // The start value differs from the expected result, so a reader that stored nothing would fail
  // the check. It is a plain variable because it is read only after join.
  RecvResult pending = RecvResult::kByte;
  std::atomic<pid_t> reader_id{0};
  std::thread reader([&] {
    reader_id = test::threadId();
    pending = sockRecvByte(d.socket, &byte, -1);
  });
  test::waitUntilBlocked(reader_id);
  sockShutdown(d.socket);
  reader.join();
  EXPECT_EQ(pending, RecvResult::kClosed);
  EXPECT_EQ(KestrabarSimSend(d.id, line, 3), -1);  // the shut link is not current
}

TEST(SimBackend, SwitchingOffCutsTheLink) {
  LinkedDevice d("cut");
  ASSERT_EQ(sockSend(d.socket, "L", 1), 1);
  ASSERT_EQ(KestrabarSimSetReachable(d.id, false), 0);
  EXPECT_EQ(sockSend(d.socket, "L", 1), -1);
  EXPECT_NE(sockLastError(), 0);
  uint8_t byte = 0;
  const RecvResult r = sockRecvByte(d.socket, &byte, 2000);
  // The cut may show up as an orderly close or as an error. A time-out would mean that the receive
  // never noticed it.
  EXPECT_TRUE(r == RecvResult::kClosed || r == RecvResult::kError);
  EXPECT_EQ(KestrabarSimSend(d.id, reinterpret_cast<const unsigned char*>("x"), 1), -1);

  // Switched on again, a new link works and counts.
  ASSERT_EQ(KestrabarSimSetReachable(d.id, true), 0);
  SocketHandle again = sockOpenRfcomm();
  ASSERT_EQ(sockConnect(again, infoFor(u"cut").address), 0);
  // The count covers every link made so far, not the open ones: the fixture's link, now cut, and
  // this one make 2.
  EXPECT_EQ(KestrabarSimLinkCount(d.id), 2);
  EXPECT_EQ(KestrabarSimSend(d.id, reinterpret_cast<const unsigned char*>("y"), 1), 1);
  EXPECT_EQ(receive(again, 1), "y");
  sockClose(again);
}

TEST(SimBackend, BatteryByteArrivesOncePerScaledPeriod) {
  KestrabarSimSetTimeScale(50);  // 5 s of battery period: 100 ms
  LinkedDevice d("battery");
  // Valid levels are 0 to 255, as the level travels as one byte, and -1 stops the battery bytes.
  // So 256 and -2 lie just outside the range.
  EXPECT_EQ(KestrabarSimSetBattery(d.id, 256), -1);
  EXPECT_EQ(KestrabarSimSetBattery(d.id, -2), -1);
  ASSERT_EQ(KestrabarSimSetBattery(d.id, 77), 0);
  // 77 is 0x4D, and waiting for two of them shows that the byte repeats.
  EXPECT_EQ(receive(d.socket, 2, 3000), "\x4D\x4D");

  ASSERT_EQ(KestrabarSimSetBattery(d.id, -1), 0);
  uint8_t byte = 0;
  // Bytes sent before the battery was switched off may still be waiting, so they are drained
  // first. The 400 ms of silence checked next span four scaled periods.
  while (sockRecvByte(d.socket, &byte, 0) == RecvResult::kByte) {
  }
  EXPECT_EQ(sockRecvByte(d.socket, &byte, 400), RecvResult::kTimeout);
}

TEST(SimBackend, FirmwareRequestsAreAnswered) {
  LinkedDevice d("firmware");
  const auto version_request = protocol::requestPacket(protocol::kVersionRequest);
  uint8_t update[protocol::kUpdateRequestBytes] = {};
  ASSERT_EQ(sockSend(d.socket, version_request.data(), 3), 3);
  EXPECT_EQ(receive(d.socket, 1, 100), "");  // no firmware: silent

  ASSERT_EQ(KestrabarSimSetFirmware(d.id, "1.2.0"), 0);
  ASSERT_EQ(sockSend(d.socket, version_request.data(), 3), 3);
  // The answer is 7 bytes: 0xBD, five characters and a line feed. The literal is split because the
  // 1 would otherwise be read as part of the hex escape.
  EXPECT_EQ(receive(d.socket, 7),
            "\xBD"
            "1.2.0\n");
  ASSERT_EQ(sockSend(d.socket, update, 100), 100);
  EXPECT_EQ(receive(d.socket, 4),
            "\xBD"
            "OK\n");
  // The request with one byte added gets no answer, so a write must match as a whole and not just
  // by its beginning.
  const uint8_t longer[] = {version_request[0], version_request[1], version_request[2], 0x00};
  ASSERT_EQ(sockSend(d.socket, longer, 4), 4);
  EXPECT_EQ(receive(d.socket, 1, 100), "");

  ASSERT_EQ(KestrabarSimSetFirmware(d.id, nullptr), 0);
  ASSERT_EQ(sockSend(d.socket, version_request.data(), 3), 3);
  EXPECT_EQ(receive(d.socket, 1, 100), "");
  EXPECT_EQ(KestrabarSimSetFirmware(-5, "1"), -1);
}

}  // namespace
}  // namespace kvr::platform
