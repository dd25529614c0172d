// kestrabar-companion: a stand-in for the maker's companion application.
// It serves the pipe, answers every valid handshake with "284|<code>|<battery>"
// and prints each message it receives in readable form. Options make it
// answer wrongly, stay silent, stop reading or close the pipe, for tests.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pipe/companion_message.h"
#include "pipe/reply_code.h"
#include "platform/pipe.h"
#include "platform/pipe_server.h"

namespace {

// Goes from 0 to 1 once and is not reset. volatile makes the loops read it afresh at each test,
// and sig_atomic_t is a type a signal handler may write.
volatile std::sig_atomic_t g_stop = 0;

// Only stores the flag, because printing or closing a pipe is not allowed inside a signal handler.
// The loops in main and serveClient see it and leave by the normal path.
void onSignal(int) { g_stop = 1; }

// How often the loops look at g_stop, in milliseconds.
constexpr int kPollMs = 100;

struct Options {
  std::string name = "KestrabarVR_SoftwarePipe";
  int battery = 87;
  std::string reply_kind = "284";
  bool wrong_code = false;
  bool long_reply = false;
  bool silent = false;
  bool deaf = false;
  int close_after = 0;  // close the pipe after this many replies; 0: never
  int connections = 0;  // exit after serving this many clients; 0: never
};

void usage() {
  std::printf(
      "usage: kestrabar-companion [options]\n"
      "  --name NAME         pipe name (default KestrabarVR_SoftwarePipe)\n"
      "  --battery N         battery level in every reply (default 87)\n"
      "  --reply-kind TAG    kind tag of the replies (default 284)\n"
      "  --wrong-code        answer with a code that fails the test\n"
      "  --long-reply        answer with a reply longer than 512 bytes\n"
      "  --silent            never answer a handshake\n"
      "  --deaf              answer the first handshake, then read nothing more\n"
      "  --close-after N     close the pipe after N replies\n"
      "  --connections N     exit after serving N clients\n");
}

// Takes the whole text or nothing: "12x" fails because end stops at the x, and "" fails because
// end has not moved. *out keeps its old value on failure.
bool parseInt(const char* text, int* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The range is tested before the cast to int, which could change a wider value.
  if (end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

// 0 on success, 1 to exit with usage, 2 to exit after help.
int parseOptions(int argc, char** argv, Options* options) {
  // Words are taken from left to right, so an option given twice keeps its last value, and a bad
  // word before --help still returns 1.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") return 2;
    if (arg == "--wrong-code") {
      options->wrong_code = true;
    } else if (arg == "--long-reply") {
      options->long_reply = true;
    } else if (arg == "--silent") {
      options->silent = true;
    } else if (arg == "--deaf") {
      options->deaf = true;
    } else if (arg == "--name" && has_value) {
      // ++i steps over the value, so it is not read as an option itself, even when it begins with
      // "--".
      options->name = argv[++i];
    } else if (arg == "--reply-kind" && has_value) {
      options->reply_kind = argv[++i];
    } else if (arg == "--battery" && has_value) {
      if (!parseInt(argv[++i], &options->battery)) return 1;
    } else if (arg == "--close-after" && has_value) {
      if (!parseInt(argv[++i], &options->close_after) || options->close_after < 0) return 1;
    } else if (arg == "--connections" && has_value) {
      if (!parseInt(argv[++i], &options->connections) || options->connections < 0) return 1;
    } else {
      // Also reached by an option that needs a value but is the last word, since has_value is
      // false there.
      return 1;
    }
  }
  return 0;
}

void printCommand(const kvr::CompanionMessage& command, const char* m, int length) {
  const char* kind_name = command.kind == 0 ? "kick" : command.kind == 1 ? "rumble" : "unknown";
  char duration[16] = "none";
  // A negative duration leaves the text "none". 50 prints as "0050 ms", and the largest int gives
  // 13 characters, which fits the 16 bytes.
  if (command.duration_ms >= 0)
    std::snprintf(duration, sizeof duration, "%04d ms", command.duration_ms);
  std::printf("companion : command %s power %d channel 0x%02X (id %d) duration %s [%s]\n",
              kind_name, command.power, command.channel_byte, command.channel, duration,
              kvr::messageHex(m, static_cast<size_t>(length)).c_str());
}

std::string replyFor(const Options& options, int64_t code) {
  int64_t answer = kvr::expectedReplyCode(kvr::kReplyTest, code);
  // Moves an answer in the range 0 to modulus - 1 to a different one from 1 to modulus - 1. With a
  // modulus of 10, 4 becomes 5 and 9 becomes 9 % 9 + 1 = 1.
  if (options.wrong_code) answer = answer % (kvr::kReplyTest.m_modulus - 1) + 1;
  std::string reply =
      options.reply_kind + "|" + std::to_string(answer) + "|" + std::to_string(options.battery);
  // Pads with spaces after the battery level, so the three fields still come first. With the
  // terminator, serveClient writes 601 bytes.
  if (options.long_reply) reply.resize(600, ' ');
  return reply;
}

// Serves one client until it closes the pipe, the options close it, or a
// signal stops the tool.
void serveClient(const Options& options, kvr::platform::PipeHandle client) {
  char message[1024];
  int replies = 0;
  while (!g_stop) {
    // The short wait brings the loop back to its g_stop test even while the client sends nothing.
    const int length = kvr::platform::pipeRead(client, message, sizeof message, kPollMs);
    if (length < 0) {
      // A negative length means either that nothing came in time or that the pipe is finished, and
      // only the error tells them apart. Without this test a quiet client would be taken for one
      // that has left.
      if (kvr::platform::pipeLastErrorIsTimeout()) continue;
      std::printf("companion : client closed the pipe\n");
      return;
    }
    const kvr::CompanionMessage parsed =
        kvr::parseCompanionMessage(message, static_cast<size_t>(length));
    if (parsed.type == kvr::CompanionMessage::Type::kCommand) {
      printCommand(parsed, message, length);
      // Commands get no reply and do not count towards close_after.
      continue;
    }
    if (parsed.type != kvr::CompanionMessage::Type::kHandshake) {
      std::printf("companion : unknown message of %d bytes: %s\n", length,
                  kvr::messageHex(message, static_cast<size_t>(length)).c_str());
      continue;
    }
    const int64_t code = parsed.code;
    if (options.silent) {
      std::printf("companion : handshake code %09lld, staying silent\n",
                  static_cast<long long>(code));
      // Goes on reading, so later commands are still printed. It also comes before the close_after
      // and deaf steps, which therefore have no effect together with silent.
      continue;
    }
    const std::string reply = replyFor(options, code);
    // The + 1 sends the terminating zero as well: "284|5|87" is 8 characters and goes out as 9
    // bytes.
    const bool sent = kvr::platform::pipeWrite(client, reply.c_str(), reply.size() + 1, 1000);
    // A long reply is cut to its first 16 characters here, which keeps the padding out of the log
    // line.
    std::printf("companion : handshake code %09lld -> reply %s%s\n", static_cast<long long>(code),
                options.long_reply ? "(600 bytes) " : "",
                options.long_reply ? reply.substr(0, 16).c_str() : reply.c_str());
    if (!sent) {
      std::printf("companion : reply failed (error %u)\n", kvr::platform::pipeLastError());
      return;
    }
    // Reached only after a reply was sent, so failed ones are not counted. With close_after at 2,
    // the first reply makes the count 1 and the loop goes on; the second makes it 2 and ends it.
    if (options.close_after > 0 && ++replies >= options.close_after) {
      std::printf("companion : closing the pipe\n");
      return;
    }
    // Tested after close_after, so with close_after at 1 the pipe closes instead of being held
    // open. With a higher count the first reply already leads here and the count is not reached.
    if (options.deaf) {
      // Holds the pipe open and takes nothing from it: the library's
      // writes fill it up and then wait.
      std::printf("companion : reading nothing more\n");
      while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      return;
    }
  }
}

}  // namespace

// Exit status is 0 after a normal stop or help, 1 when the pipe cannot be served and 2 for bad
// options.
int main(int argc, char** argv) {
  // Line buffering makes each message appear as it is printed, even when the output goes to a file
  // or another process. It has to be set before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  const int parsed = parseOptions(argc, argv, &options);
  if (parsed != 0) {
    usage();
    return parsed == 2 ? 0 : 2;
  }
  // Installed before the pipe exists, so a signal during serving ends the loops and still reaches
  // pipeServerClose.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  const kvr::platform::PipeServerHandle server =
      kvr::platform::pipeServerCreate(options.name.c_str());
  if (server == kvr::platform::kInvalidPipeServer) {
    std::fprintf(stderr, "kestrabar-companion: cannot serve %s (error %u)\n", options.name.c_str(),
                 kvr::platform::pipeServerLastError());
    return 1;
  }
  std::printf("companion : serving %s\n", options.name.c_str());

  int served = 0;
  while (!g_stop) {
    const kvr::platform::PipeHandle client = kvr::platform::pipeServerAccept(server, kPollMs);
    // No client within the wait is not an error; the loop tests g_stop and waits again.
    if (client == kvr::platform::kInvalidPipe) continue;
    std::printf("companion : client connected\n");
    // Clients are served one after another: the next is accepted only when this call returns.
    // serveClient leaves the handle open on every path, and the close below belongs to this loop.
    serveClient(options, client);
    kvr::platform::pipeClose(client);
    if (options.connections > 0 && ++served >= options.connections) break;
  }
  kvr::platform::pipeServerClose(server);
  std::printf("companion : stopped\n");
  return 0;
}
