// The companion's side of the pipe messages: what the library writes reads
// back as the same command, and anything else is malformed.
#include "pipe/companion_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "peers/pipe_manager_peer.h"
#include "pipe/pipe_manager.h"

namespace kvr {
namespace {

using Type = CompanionMessage::Type;

TEST(CompanionMessage, WhatTheLibraryWritesReadsBack) {
  struct Row {
    uint8_t kind, power;
    float seconds;
    int32_t channel;
    int read_channel;  // the channel byte less one
    int duration_ms;   // -1: untimed
  };
  const std::vector<Row> rows = {
      {1, 150, 2.5f, 4, 4, 2500},  {0, 7, 0.0f, 0, 0, -1},    {0, 0, 0.0f, 1, 1, -1},
      {1, 255, 12.0f, 7, 7, 9999}, {1, 10, 0.0004f, 1, 1, 0}, {1, 90, 0.0f, 2, 2, -1},
      {0, 200, 1.0f, 3, 3, -1},    {1, 5, 1.0f, 9, 9, 1000},  {1, 5, 1.0f, -1, -1, 1000},
      {1, 1, NAN, 0, 0, 0},
  };
  PipeManager link(false);
  for (const Row& row : rows) {
    const std::string bytes =
        test::PipeManagerPeer::commandMessage(link, row.kind, row.power, row.seconds, row.channel);
    const CompanionMessage m = parseCompanionMessage(bytes.data(), bytes.size());
    const std::string what = messageHex(bytes.data(), bytes.size());
    EXPECT_EQ(m.type, Type::kCommand) << what;
    EXPECT_EQ(m.kind, row.kind) << what;
    EXPECT_EQ(m.power, row.power) << what;
    EXPECT_EQ(m.channel, row.read_channel) << what;
    EXPECT_EQ(m.duration_ms, row.duration_ms) << what;
  }
  // The handshake, and a reply to it that the library accepts.
  const std::string code = test::PipeManagerPeer::code(link);
  const std::string handshake = "978|" + code + std::string(1, '\0');
  const CompanionMessage m = parseCompanionMessage(handshake.data(), handshake.size());
  ASSERT_EQ(m.type, Type::kHandshake);
  EXPECT_EQ(m.code, std::stoll(code));
  EXPECT_EQ(companionReply(m.code, 87),
            "284|" + std::to_string(link.expectedReplyCode(m.code)) + "|87");
}

TEST(CompanionMessage, AnythingElseIsMalformed) {
  using namespace std::string_literals;
  const std::vector<std::string> rows = {
      ""s,
      "978|"s,
      "978|0|200|\x02"s,         // no NUL
      "978|0|200|\x02\0\0"s,     // 13 bytes
      "979|0|200|\x02\0"s,       // another kind tag
      "978|x|200|\x02\0"s,       // the kind is no digit
      "978|0|2a0|\x02\0"s,       // the power is no number
      "978|0:200|\x02\0"s,       // a separator missing
      "978|1|150|\x05|25a0\0"s,  // the duration is no number
      "978|1|150|\x05:2500\0"s,  // the duration's separator missing
      "978|1234567a9\0"s,        // the code is no number
      "978|12345678\0"s,         // a code of eight digits
      "978|123456789\x01"s,      // a handshake without its NUL
      std::string(600, '9'),
  };
  for (const std::string& row : rows) {
    EXPECT_EQ(parseCompanionMessage(row.data(), row.size()).type, Type::kMalformed)
        << messageHex(row.data(), row.size());
  }
  EXPECT_EQ(parseCompanionMessage(nullptr, 12).type, Type::kMalformed);
}

}  // namespace
}  // namespace kvr
