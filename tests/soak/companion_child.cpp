// The soak's companion application, run as a child process of the soak.
#include "companion_child.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "pipe/reply_code.h"
#include "platform/pipe.h"
#include "platform/pipe_server.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

// A command message as the library writes it: "978|k|ppp|c" and NUL, or the
// timed-rumble form with "|mmmm" before the NUL.
bool wellFormedCommand(const char* m, int length) {
  // The length is checked first because the fixed positions read below depend on it: 11 characters
  // and NUL make 12, and the bar with four digits makes 17.
  if (length != 12 && length != 17) return false;
  if (std::memcmp(m, "978|", 4) != 0 || m[5] != '|' || m[9] != '|') return false;
  if (m[4] != '0' && m[4] != '1') return false;  // the exports send kicks and rumbles only
  for (int i = 6; i < 9; ++i) {
    if (m[i] < '0' || m[i] > '9') return false;
  }
  // The three characters are known to be digits by now, so no sign or space can slip through: 255
  // passes and 256 does not.
  if (std::atoi(std::string(m + 6, 3).c_str()) > 255) return false;
  if (length == 12) return m[11] == '\0';
  // Only a rumble, kind 1, may carry a duration; a kick of 17 bytes is malformed.
  if (m[4] != '1' || m[11] != '|' || m[16] != '\0') return false;
  for (int i = 12; i < 16; ++i) {
    if (m[i] < '0' || m[i] > '9') return false;
  }
  return true;
}

enum class Answer { kValid, kWrongKind, kWrongCode, kNoBattery, kGarbage, kTooLong, kSilent };

bool parentAsksToStop() {
  // Descriptor 0 is standard input, and the zero time-out makes this a check that never waits. A
  // poll error also counts as a request to stop, and so would any byte written by the parent.
  pollfd entry{0, POLLIN, 0};
  // Readable means end of file: the parent closed its end.
  return poll(&entry, 1, 0) != 0;
}

void serveConnection(kvr::platform::PipeHandle pipe, Answer answer, int replies_before_close,
                     Clock::time_point until, std::mt19937_64& rng, CompanionCounts& counts) {
  char message[600];
  int replies = 0;
  while (!parentAsksToStop() && Clock::now() < until) {
    // The short time-out brings the loop back to its stop and deadline checks about every 20 ms
    // while the library is quiet.
    const int got = kvr::platform::pipeRead(pipe, message, sizeof message, 20);
    if (got < 0) {
      if (kvr::platform::pipeLastErrorIsTimeout()) continue;
      return;  // the library closed its end
    }
    // A handshake is "978|", nine more characters and NUL. Its length of 14 keeps it apart from
    // commands, which have 12 or 17 bytes.
    if (got == 14 && std::memcmp(message, "978|", 4) == 0 && message[13] == '\0') {
      ++counts.handshakes;
      if (answer == Answer::kSilent) continue;
      const int64_t code = std::strtoll(message + 4, nullptr, 10);
      const int64_t valid = kvr::expectedReplyCode(kvr::kReplyTest, code);
      // The range is -20 to 279, so even a valid companion sends levels below 0 and above 255.
      const int battery = static_cast<int>(rng() % 300) - 20;
      std::string reply;
      switch (answer) {
        case Answer::kValid:
          reply = "284|" + std::to_string(valid) + "|" + std::to_string(battery);
          ++counts.takeovers;
          break;
        case Answer::kWrongKind:
          reply = "285|" + std::to_string(valid) + "|50";
          break;
        case Answer::kWrongCode:
          reply = "284|" + std::to_string(valid + 1) + "|50";
          break;
        case Answer::kNoBattery:
          reply = "284|" + std::to_string(valid);
          break;
        case Answer::kGarbage:
          // Up to 39 random bytes, NUL included. Half of them get the right prefix, so that the
          // garbage also reaches whatever parsing follows it.
          reply.resize(rng() % 40);
          for (char& c : reply) c = static_cast<char>(rng() % 256);
          if (rng() % 2 == 0) reply.insert(0, "284|");
          break;
        case Answer::kTooLong:
          reply = "284|" + std::to_string(valid) + "|50|" + std::string(600, '9');
          break;
        case Answer::kSilent:
          break;
      }
      // Half the replies come without their NUL.
      const size_t length = reply.size() + ((rng() % 2 == 0) ? 1 : 0);
      // c_str() guarantees a NUL after the last character, so a length of size() + 1 stays inside
      // the string's storage.
      if (!kvr::platform::pipeWrite(pipe, reply.c_str(), length, 200)) return;
      // The counter is at least 1 here, so a limit of 0 never matches, while a limit of 2 drops
      // the connection right after the second reply.
      if (++replies == replies_before_close) return;
      continue;
    }
    // Whatever is not a handshake counts as a command, so the bad messages are a subset of the
    // commands.
    ++counts.commands;
    if (!wellFormedCommand(message, got)) {
      ++counts.bad;
      std::fprintf(stderr, "companion: malformed command message of %d bytes\n", got);
    }
  }
}

}  // namespace

int companionChild(const char* name, uint64_t seed, int duration_ms) {
  std::mt19937_64 rng(seed);
  const kvr::platform::PipeServerHandle server = kvr::platform::pipeServerCreate(name);
  if (server == kvr::platform::kInvalidPipeServer) return 3;
  CompanionCounts counts;
  const auto until = Clock::now() + std::chrono::milliseconds(duration_ms);
  while (!parentAsksToStop() && Clock::now() < until) {
    const kvr::platform::PipeHandle pipe = kvr::platform::pipeServerAccept(server, 20);
    if (pipe == kvr::platform::kInvalidPipe) continue;
    ++counts.connections;
    // Mostly a valid companion; often one that answers wrongly.
    static constexpr Answer kAnswers[] = {
        Answer::kValid,     Answer::kValid,     Answer::kValid,
        Answer::kWrongKind, Answer::kWrongCode, Answer::kNoBattery,
        Answer::kGarbage,   Answer::kTooLong,   Answer::kSilent};
    // Three of the nine entries are valid, so about one connection in three takes over. The choice
    // holds for the whole connection.
    const Answer answer = kAnswers[rng() % std::size(kAnswers)];
    const int replies_before_close = static_cast<int>(rng() % 4);  // 0: keeps answering
    serveConnection(pipe, answer, replies_before_close, until, rng, counts);
    kvr::platform::pipeClose(pipe);
  }
  kvr::platform::pipeServerClose(server);
  // The totals go to standard output as one line in this fixed order; complaints about single
  // messages go to standard error and so cannot mix with it.
  std::printf("%llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(counts.connections),
              static_cast<unsigned long long>(counts.handshakes),
              static_cast<unsigned long long>(counts.takeovers),
              static_cast<unsigned long long>(counts.commands),
              static_cast<unsigned long long>(counts.bad));
  return 0;
}

}  // namespace soak
