// The companion link's messages and replies, and the POSIX pipe backend,
// tested on a link without its watcher thread.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "peers/pipe_manager_peer.h"
#include "pipe/pipe_manager.h"
#include "pipe_test_support.h"
#include "platform/posix/unix_pipe_address.h"

namespace kvr {
namespace {

// A link with no watcher, connected to an in-process server.
struct LinkedPipe {
  // One thread plays both ends, so the order matters: the server has to exist before pipeOpen can
  // reach it, and pipeOpen returns before the connection is accepted. Passing false gives a link
  // with no watcher, so nothing else reads or writes on the pipe while a test drives it.
  LinkedPipe() : link(false) {
    const std::string name = test::uniquePipeName();
    server = platform::pipeServerCreate(name.c_str());
    EXPECT_NE(server, platform::kInvalidPipeServer);
    // Widening character by character is enough because test names are plain ASCII.
    const std::u16string wide(name.begin(), name.end());
    const platform::PipeHandle client = platform::pipeOpen(wide.c_str());
    EXPECT_NE(client, platform::kInvalidPipe);
    // The link holds the client end from here on, which is why the destructor closes only the
    // other two handles.
    test::PipeManagerPeer::pipe(link).replace(client);
    peer = platform::pipeServerAccept(server, 2000);
    EXPECT_NE(peer, platform::kInvalidPipe);
  }
  ~LinkedPipe() {
    platform::pipeClose(peer);
    platform::pipeServerClose(server);
  }
  std::string receive() {
    char buffer[1024];
    const int n = platform::pipeRead(peer, buffer, sizeof buffer, 2000);
    return n < 0 ? std::string("<none>") : std::string(buffer, n);
  }
  // Sends the text without a NUL, so a readable reply depends on the link terminating its own
  // buffer. A failed ASSERT here leaves only this helper; the calling test goes on.
  void reply(const std::string& text) {
    ASSERT_TRUE(platform::pipeWrite(peer, text.data(), text.size(), 2000));
  }

  // Declared first and so destroyed last: the destructor body has already closed the peer and the
  // server when the link goes.
  PipeManager link;
  platform::PipeServerHandle server = platform::kInvalidPipeServer;
  platform::PipeHandle peer = platform::kInvalidPipe;
};

TEST(PipeMessages, CommandMessageBytes) {
  using namespace std::string_literals;
  struct Row {
    uint8_t kind, power;
    float seconds;
    int32_t channel;
    std::string expected;
  };
  // The channel travels as one raw byte holding channel + 1: 4 gives \x05, while -1 and 255 both
  // give \x00. Power is padded to three digits. For kind 1 a nonzero duration adds four digits of
  // milliseconds: 2.5 gives 2500, 12.0 is capped at 9999, and negative or NaN values give 0000.
  // The s suffix keeps the embedded and final NULs in the expected strings.
  const std::vector<Row> rows = {
      {1, 150, 2.5f, 4, "978|1|150|\x05|2500\0"s},
      {0, 7, 0.0f, 0, "978|0|007|\x01\0"s},
      {0, 0, 0.0f, 0, "978|0|000|\x01\0"s},
      {1, 255, 12.0f, 7, "978|1|255|\x08|9999\0"s},
      {1, 10, 0.0004f, 1, "978|1|010|\x02|0000\0"s},
      {1, 90, 0.0f, 2, "978|1|090|\x03\0"s},
      {0, 200, 1.0f, 3, "978|0|200|\x04\0"s},  // a kick never carries a duration
      {1, 5, 1.0f, 9, "978|1|005|\x0A|1000\0"s},
      // A channel byte of 0 no longer cuts the message short.
      {1, 5, 1.0f, -1, "978|1|005|\x00|1000\0"s},
      {0, 5, 0.0f, 255, "978|0|005|\x00\0"s},
      {1, 1, -2.0f, 0, "978|1|001|\x01|0000\0"s},
      {1, 1, NAN, 0, "978|1|001|\x01|0000\0"s},
      {1, 1, 9.9999f, 0, "978|1|001|\x01|9999\0"s},
  };
  PipeManager link(false);
  for (const Row& row : rows) {
    // The int casts make the failure message print numbers, since uint8_t would print as a
    // character.
    EXPECT_EQ(
        test::PipeManagerPeer::commandMessage(link, row.kind, row.power, row.seconds, row.channel),
        row.expected)
        << int(row.kind) << " " << int(row.power) << " " << row.seconds << " " << row.channel;
  }
}

TEST(PipeMessages, CodeIsNineDigitsAndAlwaysAnswerable) {
  // The one code whose expected reply is 0 must never be drawn.
  EXPECT_EQ(expectedReplyCode(kReplyTest, 333333331), 0);
  for (int i = 0; i < 20; ++i) {
    PipeManager link(false);
    ASSERT_EQ(std::strlen(test::PipeManagerPeer::code(link)), 9u);
    EXPECT_NE(test::PipeManagerPeer::code(link)[0], '0');
    for (int d = 0; d < 9; ++d)
      EXPECT_TRUE(test::PipeManagerPeer::code(link)[d] >= '0' &&
                  test::PipeManagerPeer::code(link)[d] <= '9');
    // ReplyValidity expects a reply of 0 to be refused, so a code whose expected reply was 0 could
    // not be answered.
    EXPECT_NE(link.expectedReplyCode(std::stoll(test::PipeManagerPeer::code(link))), 0);
  }
}

TEST(PipeMessages, ReplyValidity) {
  PipeManager link(false);
  const long long expected = link.expectedReplyCode(std::stoll(test::PipeManagerPeer::code(link)));
  const std::string good = std::to_string(expected);
  const std::string wrong = std::to_string(expected % 999999999 + 1);
  struct Row {
    std::string reply;
    bool valid;
    std::string logged;  // what the field logs
  };
  const std::vector<Row> rows = {
      {"284|" + good + "|87", true, good + "|\n"},
      {"284x" + good + "|87", true, good + "|\n"},  // the fourth character is not examined
      {"284| +" + good + "junk|87", true, " +" + good + "junk|\n"},
      {"285|" + good + "|87", false, ""},
      {"28", false, ""},
      {"", false, ""},
      {"284", false, "\n"},
      {"284|0|87", false, "0|\n"},
      {"284|abc|87", false, "abc|\n"},
      {"284|" + wrong + "|87", false, wrong + "|\n"},
      {"284|-" + good + "|87", false, "-" + good + "|\n"},
      {"284|99999999999999999999|87", false, "99999999999999999999|\n"},
      {"284|" + good, false, good + "\n"},  // no '|' ends the code field
  };
  for (const Row& row : rows) {
    test::LogCapture log;
    EXPECT_EQ(test::PipeManagerPeer::isValidReply(link, row.reply.c_str()), row.valid) << row.reply;
    EXPECT_EQ(log.text(), row.logged) << row.reply;
  }
}

TEST(PipeMessages, NumbersAreReadLikeASaturatingAtoi) {
  const std::vector<std::pair<std::string, int32_t>> rows = {
      {"87", 87},
      {"  -5x", -5},
      {"+12|3", 12},
      {"", 0},
      {"abc", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const auto& [text, value] : rows) EXPECT_EQ(saturatingAtoi(text.c_str()), value) << text;

  EXPECT_EQ(test::PipeManagerPeer::replyBattery("284|1|87"), 87);
  EXPECT_EQ(test::PipeManagerPeer::replyBattery("284|1|300 more"), 300);
  EXPECT_EQ(test::PipeManagerPeer::replyBattery("284|1|99999999999999"), INT32_MAX);
  EXPECT_EQ(test::PipeManagerPeer::replyBattery("284|1"), 0);
  EXPECT_EQ(test::PipeManagerPeer::joinFields("978", "123456789"), "978|123456789");
}

TEST(PipeBackend, HandshakeAndReplyTravelAsWholeMessages) {
  LinkedPipe pipe;
  const std::string handshake =
      test::PipeManagerPeer::joinFields("978", test::PipeManagerPeer::code(pipe.link));
  test::LogCapture log;
  ASSERT_EQ(
      test::PipeManagerPeer::writeMessage(pipe.link, handshake.c_str(), handshake.size() + 1, 1000),
      0);
  EXPECT_EQ(pipe.receive(), handshake + '\0');
  EXPECT_EQ(log.text(), "Pipe dll : Wrote ended.\n");

  // The server's process and user are this test's own.
  const PipeLink::Ref ref = test::PipeManagerPeer::pipe(pipe.link).acquire();
  EXPECT_EQ(platform::pipeServerProcessId(ref->handle), platform::currentProcessId());
  EXPECT_EQ(platform::pipeServerTrust(ref->handle), platform::PipeServerTrust::kTrusted);
  // No peer to ask: unknown, with the reason.
  EXPECT_EQ(platform::pipeServerTrust(platform::kInvalidPipe),
            platform::PipeServerTrust::kUnknownUser);
  EXPECT_NE(platform::pipeLastError(), 0u);

  pipe.reply("284|1|87");
  EXPECT_EQ(test::PipeManagerPeer::readReply(pipe.link), 0);
  EXPECT_STREQ(test::PipeManagerPeer::reply(pipe.link), "284|1|87");
}

TEST(PipeBackend, RepliesOfTheBufferSizeFitAndLongerOnesFail) {
  LinkedPipe pipe;
  // Exactly 512 bytes without a NUL: still terminated inside the buffer.
  pipe.reply("284|1|" + std::string(506, '7'));
  ASSERT_EQ(test::PipeManagerPeer::readReply(pipe.link), 0);
  EXPECT_EQ(std::strlen(test::PipeManagerPeer::reply(pipe.link)), 512u);

  test::LogCapture log;
  pipe.reply(std::string(513, '2'));
  EXPECT_EQ(test::PipeManagerPeer::readReply(pipe.link), -1);
  EXPECT_EQ(test::PipeManagerPeer::reply(pipe.link)[0], '\0');
  EXPECT_EQ(log.text(),
            "Pipe dll : Start waiting reply\nPipe dll : End waiting reply with success == 0\n");
}

TEST(PipeBackend, FullPipeDropsCommandsWithTheirLogLine) {
  LinkedPipe pipe;  // the peer never reads
  test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  // Ends at the first logged write failure; the cap of 100000 stops the loop if no write ever
  // fails.
  while (!log.contains("Pipe dll : WriteFile to pipe failed. GLE=") && sent < 100000) {
    pipe.link.sendCommandMessage(1, 100, 0.0f, 0);
    ++sent;
  }
  // 110 is ETIMEDOUT on Linux: the write waited for room that never came.
  EXPECT_TRUE(log.contains("Pipe dll : WriteFile to pipe failed. GLE=110\n"));
  // Generous: the drop is bounded, not a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Fills the pipe until a command write runs out of time: the stall begins.
void stallCommands(LinkedPipe& pipe, test::LogCapture& log) {
  for (int sent = 0; !log.contains("Pipe dll : WriteFile to pipe failed. GLE=") && sent < 100000;
       ++sent) {
    pipe.link.sendCommandMessage(1, 100, 0.0f, 0);
  }
  ASSERT_EQ(test::PipeManagerPeer::droppedCommands(pipe.link), 0);
}

// A stall of the command writes ends when the companion reads again (the
// next command goes out) and when the link is let go; both give the count.
TEST(PipeBackend, CommandStallEndsWhenThePipeTakesAWriteOrIsLetGo) {
  const std::string dropped = "Pipe dll : 5 commands dropped while the companion took none\n";
  for (const bool reads_again : {true, false}) {
    SCOPED_TRACE(reads_again ? "reads again" : "let go");
    LinkedPipe pipe;
    test::LogCapture log;
    stallCommands(pipe, log);
    for (int i = 0; i < 5; ++i) pipe.link.sendCommandMessage(0, 200, 0.0f, 0);
    EXPECT_EQ(test::PipeManagerPeer::droppedCommands(pipe.link), 5);
    EXPECT_FALSE(log.contains(dropped));
    if (reads_again) {
      char buffer[64];
      while (platform::pipeRead(pipe.peer, buffer, sizeof buffer, 0) > 0) {
      }
      pipe.link.sendCommandMessage(0, 7, 0.0f, 0);
      EXPECT_EQ(pipe.receive(), std::string("978|0|007|\x01", 11) + '\0');
      EXPECT_EQ(test::PipeManagerPeer::droppedCommands(pipe.link), 0);
    } else {
      test::PipeManagerPeer::pipe(pipe.link).close();
    }
    EXPECT_TRUE(test::waitFor([&] { return log.count(dropped) == 1; }));
  }
}

TEST(PipeBackend, ClosedPeerGivesErrorsNotSignals) {
  LinkedPipe pipe;
  platform::pipeClose(pipe.peer);
  pipe.peer = platform::kInvalidPipe;
  test::LogCapture log;
  pipe.link.sendCommandMessage(0, 1, 0.0f, 0);  // would raise SIGPIPE without MSG_NOSIGNAL
  EXPECT_TRUE(log.contains("Pipe dll : WriteFile to pipe failed. GLE=32\n"));
  EXPECT_EQ(test::PipeManagerPeer::readReply(pipe.link), -1);

  test::PipeManagerPeer::pipe(pipe.link).close();
  test::LogCapture quiet;
  EXPECT_EQ(test::PipeManagerPeer::writeMessage(pipe.link, "x", 2, 100), -1);
  EXPECT_EQ(test::PipeManagerPeer::readReply(pipe.link), -1);
  EXPECT_EQ(quiet.text(), "");
}

TEST(PipeBackend, NamesAreCheckedAndUnknownNamesFailToOpen) {
  EXPECT_FALSE(platform::pipeSetCompanionName(nullptr));
  EXPECT_FALSE(platform::pipeSetCompanionName(""));
  // 200 characters cannot fit in sun_path, which holds 108 bytes on Linux.
  EXPECT_FALSE(platform::pipeSetCompanionName(std::string(200, 'a').c_str()));
  // A name stays one file of the pipe's directory.
  for (const char* name : {"../pipe", "a/b", ".", ".."}) {
    EXPECT_FALSE(platform::pipeSetCompanionName(name)) << name;
  }
  // The refused names left the current one untouched. The name is shared by the whole process, so
  // this holds only if no earlier test has set another.
  EXPECT_EQ(std::u16string(platform::pipeCompanionName()), u"KestrabarVR_SoftwarePipe");
  const std::string name = test::uniquePipeName();
  EXPECT_TRUE(platform::pipeSetCompanionName(name.c_str()));
  EXPECT_EQ(std::u16string(platform::pipeCompanionName()),
            std::u16string(name.begin(), name.end()));
  EXPECT_EQ(platform::pipeOpen(platform::pipeCompanionName()), platform::kInvalidPipe);
  EXPECT_EQ(platform::pipeLastError(), 2u);  // ENOENT: nobody serves it
}

// The server's socket file: a live server's is not taken over, one left by
// a server that ended is, and closing the server removes it.
TEST(PipeBackend, ServerSocketFileIsReplacedOnlyWhenNobodyServesIt) {
  const std::string name = test::uniquePipeName();
  sockaddr_un address{};
  socklen_t length = 0;
  int error = 0;
  ASSERT_TRUE(
      platform::pipeSocketAddress(name, platform::PipeSide::kServer, &address, &length, &error))
      << error;
  struct stat info {};

  const platform::PipeServerHandle first = platform::pipeServerCreate(name.c_str());
  ASSERT_NE(first, platform::kInvalidPipeServer);
  ASSERT_EQ(lstat(address.sun_path, &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(platform::pipeServerCreate(name.c_str()), platform::kInvalidPipeServer);
  EXPECT_EQ(platform::pipeServerLastError(), static_cast<uint32_t>(EADDRINUSE));
  platform::pipeServerClose(first);
  EXPECT_NE(lstat(address.sun_path, &info), 0);

  // A server that died: its file stays, nobody listens on it.
  const int dead = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_EQ(bind(dead, reinterpret_cast<const sockaddr*>(&address), length), 0);
  close(dead);
  const platform::PipeServerHandle second = platform::pipeServerCreate(name.c_str());
  EXPECT_NE(second, platform::kInvalidPipeServer);
  platform::pipeServerClose(second);
}

}  // namespace
}  // namespace kvr
