// The wire protocol's bytes, written out once as the devices and hosts know
// them. Every other test takes its bytes from protocol/protocol.h, so this
// table is what catches a wrong byte in that header.
#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/channel_model.h"

namespace kvr {

// Each row pairs what the header builds with bytes typed by hand. Writing the expected side with
// the header's constants would make a wrong value agree with itself.
TEST(Protocol, PacketsHaveTheDevicesBytes) {
  struct Row {
    const char* what;
    std::vector<uint8_t> built;
    std::vector<uint8_t> wire;
  };
  // Copies a packet of any length into a vector, so four-byte commands, three-byte requests and
  // single marker bytes fit one table.
  const auto bytes = [](const auto& packet) {
    return std::vector<uint8_t>(packet.begin(), packet.end());
  };
  // A command ends in its power byte, so 200 goes out as 0xC8 and a stop still carries 0x00; a
  // request has no fourth byte.
  const Row rows[] = {
      {"kick 200", bytes(protocol::commandPacket(protocol::kKick, 200)), {0x2A, 0xB0, 0x00, 0xC8}},
      {"rumble stop",
       bytes(protocol::commandPacket(protocol::kRumble, 0)),
       {0x2A, 0xB0, 0x01, 0x00}},
      {"greeting",
       bytes(protocol::commandPacket(protocol::kRumble, protocol::kGreetingPower)),
       {0x2A, 0xB0, 0x01, 0xCC}},
      {"version request",
       bytes(protocol::requestPacket(protocol::kVersionRequest)),
       {0x2A, 0xB0, 0x94}},
      {"leave update mode",
       bytes(protocol::requestPacket(protocol::kLeaveUpdateMode)),
       {0x2A, 0xB0, 0x76}},
      {"keep-alive", {protocol::kPingByte}, {0x4C}},
      {"answer marker", {protocol::kAnswerMarker}, {0xBD}},
      {"line end", {protocol::kLineEnd}, {0x0A}},
  };
  // Vector equality also catches a missing or extra byte, and EXPECT lets the remaining rows run
  // after a mismatch.
  for (const Row& row : rows) EXPECT_EQ(row.built, row.wire) << row.what;
  EXPECT_EQ(protocol::kUpdateRequestBytes, 100);
  EXPECT_EQ(protocol::kGreetingSeconds, 1.0f);
  EXPECT_STREQ(protocol::kUpdateAccepted, "OK");
}

TEST(Protocol, AssignableChannelsHaveTheirIdsAndKeys) {
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {2, "rifleButt"}, {3, "rifleBolt"}, {4, "pistol1"}, {5, "pistol2"}, {6, "other"}, {7, "vest"},
  };
  // Must stop the test on a mismatch, since the loop indexes both tables by the same k.
  ASSERT_EQ(kAssignable.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(kAssignable[k].id, expected[k].first);
    EXPECT_EQ(kAssignable[k].key, expected[k].second);
    // The index lookup must invert the table order: id 2 gives 0, id 7 gives 5.
    EXPECT_EQ(assignableIndex(kAssignable[k].id), k);
    EXPECT_TRUE(isAssignableChannel(kAssignable[k].id));
  }
  // 1 and 8 lie just outside the range 2 to 7, so a bound off by one fails here.
  for (int32_t id : {-1, 0, 1, 8}) EXPECT_FALSE(isAssignableChannel(id)) << id;
}

}  // namespace kvr
