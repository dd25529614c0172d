// Companion pipe figures: the time a host thread spends in one command
// message on a pipe that is being read, and on a full pipe (the drop). The
// library's log goes to /dev/null; results go to standard error.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_output.h"
#include "peers/pipe_manager_peer.h"
#include "pipe/pipe_manager.h"
#include "platform/pipe.h"
#include "platform/pipe_server.h"

using namespace kvr;
using Clock = std::chrono::steady_clock;

namespace {

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  std::fprintf(stderr, "%-28s n=%zu  p50 %.1f us  p99 %.1f us  max %.1f us\n", what, us.size(),
               us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

}  // namespace

int main() {
  if (!kvr::bench::sendToNull(STDOUT_FILENO)) return 1;

  const std::string name = "kvr-bench-" + std::to_string(getpid());
  const platform::PipeServerHandle server = platform::pipeServerCreate(name.c_str());
  const std::u16string wide(name.begin(), name.end());
  auto* link = new PipeManager(false);
  kvr::test::PipeManagerPeer::pipe(*link).replace(platform::pipeOpen(wide.c_str()));
  const platform::PipeHandle peer = platform::pipeServerAccept(server, 2000);
  if (peer == platform::kInvalidPipe) {
    std::fprintf(stderr, "no connection\n");
    return 1;
  }

  // A reader that drains the pipe, as the companion does.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buffer[64];
    while (reading) platform::pipeRead(peer, buffer, sizeof buffer, 50);
  });
  std::vector<double> us;
  for (int i = 0; i < 20000; ++i) {
    const auto start = Clock::now();
    link->sendCommandMessage(1, static_cast<uint8_t>(i), 0.5f, i % 8);
    us.push_back(micros(Clock::now() - start));
  }
  report("command, pipe being read", us);
  reading = false;
  reader.join();

  // Nobody reads: the pipe fills, then every write is dropped after its limit.
  us.clear();
  for (int i = 0; i < 100000 && us.size() < 5; ++i) {
    const auto start = Clock::now();
    link->sendCommandMessage(0, 1, 0.0f, 0);
    const double took = micros(Clock::now() - start);
    if (took > 1000) us.push_back(took);
  }
  if (!us.empty()) report("command, full pipe (dropped)", us);
  platform::pipeClose(peer);
  platform::pipeServerClose(server);
  return 0;
}
