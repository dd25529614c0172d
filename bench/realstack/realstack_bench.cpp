// The command path on the real Bluetooth stack, run in the test guest
// against an emulated device (tests/realstack):
//  - the moment the library was initialised (CLOCK_MONOTONIC, shared with
//    the device emulator, which times the greeting's arrival);
//  - host-thread time of Kick(200), two packets, against two bare 4-byte
//    send calls on the same RFCOMM socket. The two take turns at going
//    first, and each measured call starts with the socket's output queue
//    empty, so neither pays for the other's packets.
// The library's log goes to /dev/null; results go to standard error.
//
// Run: kvr_realstack_bench LIBRARY [ROUNDS] [--phased | --marked]
//  --phased                  ROUNDS rounds of Kick alone, then ROUNDS of the
//                            bare sends alone, each phase's span printed, so
//                            that a profiler sees one of them at a time
//  --marked                  a write(-1, "K", 1) before each Kick, a
//                            write(-1, "S", 1) before each pair of bare sends
//                            and a write(-1, ">", 1) after either, so a
//                            syscall trace of the main thread can be cut
//                            into calls
#include <dirent.h>
#include <dlfcn.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_output.h"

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

// Bytes waiting in the socket's output queue. On Bluetooth sockets
// SIOCOUTQ gives the free room of the send buffer (send buffer size less
// what is allocated), not the queued bytes as on TCP; -1 when it fails.
long queuedBytes(int fd, int send_buffer) {
  int room = 0;
  if (ioctl(fd, SIOCOUTQ, &room) != 0) return -1;
  return std::max(0L, static_cast<long>(send_buffer) - room);
}

// Waits until the socket's output queue is empty: false when it still holds
// bytes after 2 s or cannot be read.
bool waitQueueEmpty(int fd, int send_buffer) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    const long queued = queuedBytes(fd, send_buffer);
    if (queued == 0) return true;
    if (queued < 0 || Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1,
                                static_cast<size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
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

void mark(bool on, const char* what) {
  if (on) {
    // A failing write is the cheapest call a syscall trace shows with its text.
    [[maybe_unused]] const ssize_t ignored = write(-1, what, 1);
  }
}

// The calling thread's processor time and its context switches so far.
struct ThreadUse {
  double cpu_us = 0;
  long voluntary = 0;    // it waited (a lock, a blocking call)
  long involuntary = 0;  // another thread was given its processor
};

ThreadUse threadUse() {
  ThreadUse use;
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  use.cpu_us = static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) == 0) {
    use.voluntary = usage.ru_nvcsw;
    use.involuntary = usage.ru_nivcsw;
  }
  return use;
}

// Times the process's other threads (the library's) have gone to sleep and
// been woken again: the sum of their voluntary context switches.
long otherThreadsWakes() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  long total = 0;
  const long self = static_cast<long>(gettid());
  while (dirent* entry = readdir(dir)) {
    const long tid = std::atol(entry->d_name);
    if (tid <= 0 || tid == self) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) continue;
    char line[128];
    long count = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
      if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1) break;
    }
    std::fclose(file);
    total += count;
  }
  closedir(dir);
  return total;
}

struct Samples {
  std::vector<double> all;
  std::vector<double> first;   // rounds in which this one went first
  std::vector<double> second;  // rounds in which it went second
  // Of each call: the thread's processor time (its reads bracket the wall
  // clock's, so each holds two wall-clock reads more than the call), and
  // whether the thread was switched away during it.
  std::vector<double> cpu;
  int waited = 0;
  int preempted = 0;

  void add(bool first_in_round, double us, const ThreadUse& before, const ThreadUse& after) {
    all.push_back(us);
    (first_in_round ? first : second).push_back(us);
    cpu.push_back(after.cpu_us - before.cpu_us);
    if (after.voluntary > before.voluntary) ++waited;
    if (after.involuntary > before.involuntary) ++preempted;
  }
};

void report(const char* name, const Samples& s) {
  std::fprintf(stderr, "bench: %s p50 %.1f us, p99 %.1f us", name, percentile(s.all, 0.5),
               percentile(s.all, 0.99));
  if (!s.first.empty() && !s.second.empty()) {
    std::fprintf(stderr, " (first in its round: p50 %.1f us; second: p50 %.1f us)",
                 percentile(s.first, 0.5), percentile(s.second, 0.5));
  }
  std::fprintf(stderr, "\n");
  const double calls = static_cast<double>(std::max<size_t>(1, s.all.size()));
  std::fprintf(stderr,
               "bench: %s on the processor p50 %.1f us; switched away during %.0f%% of the calls "
               "(%.0f%% waiting, %.0f%% preempted)\n",
               name, percentile(s.cpu, 0.5), 100.0 * std::max(s.waited, s.preempted) / calls,
               100.0 * s.waited / calls, 100.0 * s.preempted / calls);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBRARY [ROUNDS] [--kick-only|--send-only|--marked]\n",
                 argv[0]);
    return 2;
  }
  int rounds = 300;
  bool phased = false;
  bool marked = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--phased") == 0) {
      phased = true;
    } else if (std::strcmp(argv[i], "--marked") == 0) {
      marked = true;
    } else {
      rounds = std::max(1, std::atoi(argv[i]));
    }
  }
  kvr::bench::sendToNull(STDOUT_FILENO);

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "bench: %s\n", dlerror());
    return 2;
  }
  auto init = symbol<void (*)()>(library, "InitRifle");
  auto kick = symbol<void (*)(uint8_t)>(library, "Kick");

  std::fprintf(stderr, "bench: pid %d\n", static_cast<int>(getpid()));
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
  int send_buffer = 0;
  socklen_t length = sizeof send_buffer;
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, &length);
  // Let the greeting's stop go out first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::fprintf(stderr, "bench: send buffer %d bytes, %ld queued when idle\n", send_buffer,
               queuedBytes(fd, send_buffer));

  // What the brackets of a measured call cost: one clock read.
  std::vector<double> reads;
  for (int i = 0; i < 200; ++i) {
    const auto a = Clock::now();
    const auto b = Clock::now();
    reads.push_back(std::chrono::duration<double, std::micro>(b - a).count());
  }
  std::fprintf(stderr, "bench: one clock read p50 %.2f us\n", percentile(reads, 0.5));

  const uint8_t packet[4] = {0x2A, 0xB0, 0x00, 0xC8};
  const uint8_t stop[4] = {0x2A, 0xB0, 0x00, 0x00};
  Samples kicks;
  Samples sends;
  int not_empty = 0;
  auto measureKick = [&](bool first) {
    if (!waitQueueEmpty(fd, send_buffer)) ++not_empty;
    const ThreadUse before = threadUse();
    mark(marked, "K");
    const auto t0 = Clock::now();
    kick(200);
    const auto t1 = Clock::now();
    mark(marked, ">");
    const ThreadUse after = threadUse();
    kicks.add(first, std::chrono::duration<double, std::micro>(t1 - t0).count(), before, after);
  };
  auto measureSends = [&](bool first, int round) {
    if (!waitQueueEmpty(fd, send_buffer)) ++not_empty;
    const ThreadUse before = threadUse();
    mark(marked, "S");
    const auto t0 = Clock::now();
    const bool sent = send(fd, packet, sizeof packet, MSG_NOSIGNAL) == 4 &&
                      send(fd, stop, sizeof stop, MSG_NOSIGNAL) == 4;
    const auto t1 = Clock::now();
    mark(marked, ">");
    const ThreadUse after = threadUse();
    if (!sent) {
      std::fprintf(stderr, "bench: bare send failed in round %d: errno %d\n", round, errno);
      _exit(1);
    }
    sends.add(first, std::chrono::duration<double, std::micro>(t1 - t0).count(), before, after);
  };
  // Keeps the device's input from backing up.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  const long wakes_before = otherThreadsWakes();
  if (phased) {
    double from = nowSeconds();
    for (int i = 0; i < rounds; ++i, pause()) measureKick(true);
    std::fprintf(stderr, "bench: phase Kick from %.6f to %.6f\n", from, nowSeconds());
    from = nowSeconds();
    for (int i = 0; i < rounds; ++i, pause()) measureSends(true, i);
    std::fprintf(stderr, "bench: phase sends from %.6f to %.6f\n", from, nowSeconds());
  } else {
    for (int i = 0; i < rounds; ++i, pause()) {
      // Even rounds Kick first, odd rounds the bare sends first.
      const bool kick_first = i % 2 == 0;
      if (kick_first) measureKick(true);
      measureSends(!kick_first, i);
      if (!kick_first) measureKick(false);
    }
  }
  const long wakes = otherThreadsWakes() - wakes_before;
  std::fprintf(stderr, "bench: rounds %d%s\n", rounds,
               phased ? ", Kick alone then the sends alone" : ", Kick first in the even ones");
  // The bare sends wake none of them; their keep-alive and battery cycles
  // add a few in all.
  std::fprintf(stderr, "bench: the library's threads woke %.2f times per Kick\n",
               static_cast<double>(wakes) / rounds);
  if (not_empty > 0) {
    std::fprintf(stderr, "bench: %d calls started with bytes still queued (2 s wait)\n", not_empty);
  }
  report("Kick(200)", kicks);
  report("two bare sends", sends);
  const double k50 = percentile(kicks.all, 0.5);
  const double s50 = percentile(sends.all, 0.5);
  const double k99 = percentile(kicks.all, 0.99);
  const double s99 = percentile(sends.all, 0.99);
  std::fprintf(stderr, "bench: kick/send ratio %.2f\n", s50 > 0 ? k50 / s50 : 0.0);
  std::fprintf(stderr, "bench: kick/send ratio p99 %.2f\n", s99 > 0 ? k99 / s99 : 0.0);
  std::fflush(stderr);
  // The library's threads are never joined; leave without running them down.
  _exit(0);
}
