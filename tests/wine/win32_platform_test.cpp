// The Windows platform layer on its own, under Wine: what the library relies
// on from Bluetooth, Winsock and named pipes, and the time limits it puts on
// receives, pipe reads and writes.
// The simulator's loopback pairs first: Winsock defines some of its names
// as macros.
#include "platform/win32/sim_net.h"

namespace {
int loopbackPair(int ends[2]) { return kvr::socketpair(kvr::AF_UNIX, kvr::SOCK_STREAM, 0, ends); }
}  // namespace

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/bluetooth.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/pipe_server.h"
#include "platform/sockets.h"
using namespace kvr::platform;

namespace {

int g_passed = 0;
int g_failed = 0;

void check(bool ok, const std::string& what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::printf("FAIL: %s\n", what.c_str());
  }
}

ULONGLONG nowMs() { return GetTickCount64(); }

void bluetoothIsAbsent() {
  BtRadio* radio = reinterpret_cast<BtRadio*>(1);
  BtRadioFind* find = btFindFirstRadio(&radio);
  check(find == nullptr && radio == nullptr, "no radio under Wine");
  // Wine answers ERROR_CALL_NOT_IMPLEMENTED; a machine without a radio
  // answers ERROR_NO_MORE_ITEMS. Either way the code reaches the log.
  std::printf("BluetoothFindFirstRadio error %u\n", btLastError());
  check(btLastError() == 120 || btLastError() == kBtErrorNoMoreItems, "radio search error code");

  int major = 0;
  int minor = 0;
  check(sockStartup(&major, &minor) == 0 && major == 2 && minor == 2, "WSAStartup 2.2");
  const SocketHandle rfcomm = sockOpenRfcomm();
  std::printf("AF_BTH socket error %d\n", sockLastError());
  check(rfcomm == kInvalidSocket, "no RFCOMM sockets under Wine");
  check(sockLastError() == WSAEPROTONOSUPPORT || sockLastError() == WSAEAFNOSUPPORT,
        "RFCOMM socket error code");
}

// A connected pair of blocking loopback sockets, as RFCOMM sockets are.
bool blockingPair(int ends[2]) {
  if (loopbackPair(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    u_long blocking = 0;
    ioctlsocket(static_cast<SOCKET>(ends[i]), FIONBIO, &blocking);
  }
  return true;
}

void receiveTimeLimits() {
  int ends[2];
  if (!blockingPair(ends)) {
    check(false, "loopback pair");
    return;
  }
  const auto library = static_cast<SocketHandle>(ends[0]);
  const auto device = static_cast<SocketHandle>(ends[1]);
  uint8_t byte = 0;

  ULONGLONG started = nowMs();
  check(sockRecvByte(library, &byte, 300) == RecvResult::kTimeout, "receive times out");
  const ULONGLONG waited = nowMs() - started;
  check(waited >= 250 && waited < 5000, "time-out after about 300 ms: " + std::to_string(waited));

  const uint8_t sent = 0x5A;
  check(sockSend(device, &sent, 1) == 1, "send one byte");
  check(sockRecvByte(library, &byte, 1000) == RecvResult::kByte && byte == 0x5A, "byte received");

  // A receive without a limit ends when another thread shuts the socket down.
  std::atomic<int> result{-1};
  std::thread reader([&] {
    uint8_t b = 0;
    result = static_cast<int>(sockRecvByte(library, &b, -1));
  });
  Sleep(200);
  check(result.load() == -1, "receive waits for data");
  started = nowMs();
  sockShutdown(library);
  reader.join();
  check(result.load() == static_cast<int>(RecvResult::kError) ||
            result.load() == static_cast<int>(RecvResult::kClosed),
        "shutdown ends a pending receive");
  check(nowMs() - started < 3000, "the pending receive ends promptly");
  sockClose(library);

  // The device closing its end reads as a closed link.
  int more[2];
  if (!blockingPair(more)) return;
  sockClose(static_cast<SocketHandle>(more[1]));
  check(sockRecvByte(static_cast<SocketHandle>(more[0]), &byte, 2000) == RecvResult::kClosed,
        "closed by the peer");
  // The first send may still be taken before the reset comes back.
  bool send_failed = false;
  for (int i = 0; i < 10 && !send_failed; ++i) {
    send_failed = sockSend(static_cast<SocketHandle>(more[0]), &sent, 1) == -1;
    if (!send_failed) Sleep(50);
  }
  check(send_failed, "send to a closed peer fails without a signal");
  sockClose(static_cast<SocketHandle>(more[0]));
  sockClose(device);
}

void pipeLink() {
  const std::string short_name = "kvr_platform_test_" + std::to_string(GetCurrentProcessId());
  check(!pipeSetCompanionName(nullptr) && !pipeSetCompanionName(""), "empty names refused");
  check(!pipeSetCompanionName(std::string(300, 'x').c_str()), "too long a name refused");
  check(pipeSetCompanionName(short_name.c_str()), "name set");
  const std::u16string name(pipeCompanionName());
  check(name.rfind(u"\\\\.\\pipe\\kvr_platform_test_", 0) == 0, "name gets the pipe prefix");

  check(pipeOpen(u"\\\\.\\pipe\\kvr_no_such_pipe") == kInvalidPipe && pipeLastError() == 2,
        "missing pipe: file not found");

  const PipeServerHandle server = pipeServerCreate(short_name.c_str());
  check(server != kInvalidPipeServer, "server created");
  // Windows refuses a second server of the name (first-instance flag); Wine
  // does not enforce that flag, so this is reported, not checked.
  const PipeServerHandle second = pipeServerCreate(short_name.c_str());
  std::printf("second server of the same name: %s\n",
              second == kInvalidPipeServer ? "refused" : "accepted");
  if (second != kInvalidPipeServer) pipeServerClose(second);
  const PipeHandle client = pipeOpen(name.c_str());
  check(client != kInvalidPipe, "client opened");
  const PipeHandle connection = pipeServerAccept(server, 2000);
  check(connection != kInvalidPipe, "server accepted");
  check(pipeServerProcessId(client) == currentProcessId(), "server process id");
  check(pipeServerTrust(client) == PipeServerTrust::kTrusted, "same user is trusted");
  check(pipeServerTrust(kInvalidPipe) == PipeServerTrust::kUnknownUser && pipeLastError() != 0,
        "no server to ask: unknown user, with the error");
  check(pipeSetMessageMode(client), "message read mode");
  pipeSetTimeouts(client, PipeTimeouts{100, 100, 500, 100, 100});

  char buffer[64] = {};
  ULONGLONG started = nowMs();
  check(pipeRead(client, buffer, sizeof buffer, 300) == -1 && pipeLastErrorIsTimeout(),
        "read times out");
  const ULONGLONG waited = nowMs() - started;
  check(waited >= 250 && waited < 5000,
        "read time-out after about 300 ms: " + std::to_string(waited));

  // Message boundaries are kept, in both directions.
  check(pipeWrite(connection, "284|1|87", 9, 1000) && pipeWrite(connection, "ab", 3, 1000),
        "server writes two messages");
  check(pipeRead(client, buffer, sizeof buffer, 1000) == 9 && std::string(buffer) == "284|1|87",
        "first message whole");
  check(pipeRead(client, buffer, sizeof buffer, 1000) == 3 && std::string(buffer) == "ab",
        "second message apart");
  check(pipeWrite(client, "978|123456789", 14, 1000), "client writes");
  check(pipeRead(connection, buffer, sizeof buffer, 1000) == 14, "server reads 14 bytes");

  // A message longer than the buffer is a failure, not a time-out.
  const std::string long_reply(600, 'x');
  check(pipeWrite(connection, long_reply.data(), long_reply.size(), 1000), "long message written");
  check(pipeRead(client, buffer, sizeof buffer, 1000) == -1 && !pipeLastErrorIsTimeout(),
        "too long a message fails");

  // Every instance in use: the open reports busy, and the wait times out.
  const PipeHandle other = pipeOpen(name.c_str());  // takes the waiting instance
  check(other != kInvalidPipe, "second client takes the waiting instance");
  check(pipeOpen(name.c_str()) == kInvalidPipe && pipeLastError() == kPipeErrorBusy,
        "third client: pipe busy");
  started = nowMs();
  check(!pipeWait(name.c_str(), 300), "wait for a free instance times out");
  check(nowMs() - started < 5000, "the wait keeps its limit");
  pipeClose(other);

  // The server closing the connection ends a pending read at once.
  std::atomic<int> got{0};
  std::thread reader([&] {
    char b[16];
    got = pipeRead(client, b, sizeof b, -1);
  });
  Sleep(200);
  pipeClose(connection);
  reader.join();
  check(got.load() == -1 && !pipeLastErrorIsTimeout(), "closed pipe ends the read");
  check(!pipeWrite(client, "x", 2, 1000), "write to a closed pipe fails");
  pipeClose(client);
  pipeServerClose(server);
}

void scaledClock() {
  const int64_t before = clockNowNs();
  clockSetScale(10.0);
  const ULONGLONG started = nowMs();
  sleepMs(1000);
  const ULONGLONG waited = nowMs() - started;
  check(waited >= 80 && waited < 900, "1 s of a 10x clock: " + std::to_string(waited) + " ms");
  check(clockNowNs() - before >= 900000000, "the clock advanced 10x");
  check(clockToRealMs(1000) == 100, "clock span to real time");
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  bluetoothIsAbsent();
  receiveTimeLimits();
  pipeLink();
  scaledClock();
  std::printf("win32 platform checks: %d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
