#include "rfcomm_redirect.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2bth.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstring>
#include <mutex>
#include <set>

#include "import_patch.h"
#include "trace.h"
#include "world.h"

namespace kvr::bthdouble {

namespace {

// Serial Port Profile service class 00001101-0000-1000-8000-00805F9B34FB.
constexpr GUID kSerialPortService = {
    0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

using SocketFn = SOCKET(WSAAPI*)(int, int, int);
using ConnectFn = int(WSAAPI*)(SOCKET, const sockaddr*, int);

SocketFn g_real_socket = nullptr;
ConnectFn g_real_connect = nullptr;

std::mutex g_sockets_mutex;
std::set<SOCKET> g_rfcomm_sockets;  // guarded by g_sockets_mutex

bool isRfcomm(SOCKET s) {
  std::lock_guard<std::mutex> lock(g_sockets_mutex);
  return g_rfcomm_sockets.count(s) != 0;
}

int fail(int code) {
  WSASetLastError(code);
  return SOCKET_ERROR;
}

SOCKET WSAAPI redirectedSocket(int family, int type, int protocol) {
  if (family != AF_BTH || type != SOCK_STREAM || protocol != BTHPROTO_RFCOMM) {
    trace("socket(%d, %d, %d): not an RFCOMM socket, passed on", family, type, protocol);
    return g_real_socket(family, type, protocol);
  }
  const int refused = currentWorld().socket_error;
  if (refused != 0) {
    trace("socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM) = INVALID_SOCKET (%d)", refused);
    WSASetLastError(refused);
    return INVALID_SOCKET;
  }
  const SOCKET s = g_real_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    trace("socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM) = INVALID_SOCKET (%d)", WSAGetLastError());
    return s;
  }
  // Small packets go out at once, as on an RFCOMM link.
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  {
    std::lock_guard<std::mutex> lock(g_sockets_mutex);
    g_rfcomm_sockets.insert(s);
  }
  trace("socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM) = tcp %llu",
        static_cast<unsigned long long>(s));
  return s;
}

// Checks the RFCOMM address the product gave; the reason, or null.
const char* addressProblem(const sockaddr* name, int length) {
  if (name == nullptr || length != static_cast<int>(sizeof(SOCKADDR_BTH))) return "length";
  SOCKADDR_BTH target;
  std::memcpy(&target, name, sizeof target);
  if (target.addressFamily != AF_BTH) return "address family";
  if (std::memcmp(&target.serviceClassId, &kSerialPortService, sizeof(GUID)) != 0) {
    return "service class";
  }
  if (target.port != BT_PORT_ANY) return "port";
  return nullptr;
}

int WSAAPI redirectedConnect(SOCKET s, const sockaddr* name, int length) {
  if (!isRfcomm(s)) return g_real_connect(s, name, length);
  if (const char* problem = addressProblem(name, length)) {
    trace("connect(%llu): wrong %s (length %d)", static_cast<unsigned long long>(s), problem,
          length);
    return fail(WSAEINVAL);
  }
  SOCKADDR_BTH target;
  std::memcpy(&target, name, sizeof target);
  const Scenario world = currentWorld();
  const Device* device = findDevice(world, target.btAddr);
  if (device == nullptr || findRadio(world, device->radio) == nullptr) {
    trace("connect(%012llX): no such device in range = %d",
          static_cast<unsigned long long>(target.btAddr), WSAEHOSTUNREACH);
    return fail(WSAEHOSTUNREACH);
  }
  if (device->connect == ConnectMode::kTimeout) {
    Sleep(static_cast<DWORD>(device->connect_ms));
    trace("connect(%012llX): timed out after %d ms = %d",
          static_cast<unsigned long long>(target.btAddr), device->connect_ms, WSAETIMEDOUT);
    return fail(WSAETIMEDOUT);
  }
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_port = htons(static_cast<u_short>(device->port));
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result =
      g_real_connect(s, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback);
  int error = result == 0 ? 0 : WSAGetLastError();
  // A device whose Serial Port service is not up: on RFCOMM that is "no
  // service of that class on the device", not a TCP refusal.
  if (error == WSAECONNREFUSED) error = WSAEADDRNOTAVAIL;
  trace("connect(%012llX, serial port, any port) -> 127.0.0.1:%d = %d",
        static_cast<unsigned long long>(target.btAddr), device->port, error);
  if (result == 0) noteLink(target.btAddr, s);
  WSASetLastError(error);
  return result;
}

}  // namespace

void installRedirect(HMODULE product, const char* product_name) {
  // The real functions are known before the product can reach the
  // replacements.
  HMODULE winsock = GetModuleHandleW(L"ws2_32.dll");
  g_real_socket =
      reinterpret_cast<SocketFn>(reinterpret_cast<void*>(GetProcAddress(winsock, "socket")));
  g_real_connect =
      reinterpret_cast<ConnectFn>(reinterpret_cast<void*>(GetProcAddress(winsock, "connect")));
  const bool socket_done =
      g_real_socket != nullptr && g_real_connect != nullptr &&
      patchImport(product, "WS2_32.dll", "socket", reinterpret_cast<void*>(&redirectedSocket));
  const bool connect_done = socket_done && patchImport(product, "WS2_32.dll", "connect",
                                                       reinterpret_cast<void*>(&redirectedConnect));
  trace("patch %s WS2_32.dll!socket: %s", product_name, socket_done ? "done" : "FAILED");
  trace("patch %s WS2_32.dll!connect: %s", product_name, connect_done ? "done" : "FAILED");
}

}  // namespace kvr::bthdouble
