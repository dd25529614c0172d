// The command path on the real Bluetooth stack, run in the test guest
// against an emulated device (tests/realstack):
//  - the moment the library was initialised (CLOCK_MONOTONIC, shared with
//    the device emulator, which times the greeting's arrival);
//  - host-thread time of Kick(200), two packets, against two bare 4-byte
//    send calls on the same RFCOMM socket, interleaved in the same run.
// The library's log goes to /dev/null; results go to standard error.
// Run: kvr_realstack_bench LIBRARY [ROUNDS]
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kBluetoothFamily = 31;  // AF_BLUETOOTH
constexpr int kRfcommProtocol = 3;    // BTPROTO_RFCOMM (SDP queries use L2CAP)

using Clock = std::chrono::steady_clock;

double nowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The library's linked RFCOMM socket: a connected descriptor of the
// Bluetooth family among this process's own; -1 while there is none.
int linkedSocket() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    int family = 0;
    socklen_t length = sizeof family;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) continue;
    int protocol = 0;
    length = sizeof protocol;
    if (family != kBluetoothFamily ||
        getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 ||
        protocol != kRfcommProtocol) {
      continue;
    }
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

template <typename T>
T symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "bench: %s is not exported\n", name);
    std::exit(2);
  }
  return reinterpret_cast<T>(address);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBRARY [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "bench: %s\n", dlerror());
    return 2;
  }
  auto init = symbol<void (*)()>(library, "InitRifle");
  auto kick = symbol<void (*)(uint8_t)>(library, "Kick");

  std::fprintf(stderr, "bench: init at %.6f\n", nowSeconds());
  init();
  int fd = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(40);
  while ((fd = linkedSocket()) < 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fd < 0) {
    std::fprintf(stderr, "bench: no linked device within 40 s\n");
    return 1;
  }
  std::fprintf(stderr, "bench: linked at %.6f\n", nowSeconds());
  // Let the greeting's stop go out first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  const uint8_t packet[4] = {0x2A, 0xB0, 0x00, 0xC8};
  const uint8_t stop[4] = {0x2A, 0xB0, 0x00, 0x00};
  std::vector<double> kick_us;
  std::vector<double> send_us;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    kick(200);
    auto t1 = Clock::now();
    const bool sent = send(fd, packet, sizeof packet, MSG_NOSIGNAL) == 4 &&
                      send(fd, stop, sizeof stop, MSG_NOSIGNAL) == 4;
    auto t2 = Clock::now();
    if (!sent) {
      std::fprintf(stderr, "bench: bare send failed in round %d: errno %d\n", i, errno);
      return 1;
    }
    kick_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    send_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    // Keep the device's input from backing up.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double k = median(kick_us);
  const double s = median(send_us);
  std::fprintf(stderr, "bench: rounds %d\n", rounds);
  std::fprintf(stderr, "bench: Kick(200) median %.1f us, two bare sends median %.1f us\n", k, s);
  std::fprintf(stderr, "bench: kick/send ratio %.2f\n", s > 0 ? k / s : 0.0);
  std::fflush(stderr);
  // The library's threads are never joined; leave without running them down.
  _exit(0);
}
