// The forced-device file: words, separators and underscores, read from a
// stream and from "Channels.txt" in the current directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "KestrabarVR_API.h"
#include "bluetooth/bluetooth_manager.h"
#include "channels/forced_device_file.h"
#include "peers/device_registry_peer.h"
#include "session/session.h"
#include "test_support.h"

namespace kvr {
namespace {

// Turns texts of device names and separators into channel groups and compares both the groups and
// the log lines they cause. A table of FileCase rows goes straight to parseForcedDevices through a
// string stream. The later tests put a real "Channels.txt" into a temporary directory that their
// fixture makes current, then call loadForcedDevices, or InitRifle to follow the names into the
// device registry. The file has to exist before those calls, as they read it.
struct FileCase {
  const char* label;
  std::string text;
  ChannelGroups groups;
  std::string log;
};

// The number after "in channel" in these lines is the zero-based index of the group, not a channel
// id: group 0 ends up as channel id 2 after initialisation.
const std::string kLoad = "Files : Load forced device ";

TEST(ForcedDeviceFile, WordsSeparatorsAndUnderscores) {
  // White space ends a word, and only a word that is exactly "|" opens the next group. So
  // "a\t|\v|\fb" puts a in group 0, leaves group 1 empty and puts b in group 2, while "||" is a
  // name. A text without words still gives one empty group.
  const FileCase cases[] = {
      {"one line",
       "KestrabarVR_0001 | KestrabarVR_0002 KestrabarVR_0003",
       {{"KestrabarVR 0001"}, {"KestrabarVR 0002", "KestrabarVR 0003"}},
       kLoad + "KestrabarVR 0001 in channel 0\n" + kLoad + "KestrabarVR 0002 in channel 1\n" +
           kLoad + "KestrabarVR 0003 in channel 1\n"},
      {"CR LF lines",
       "KestrabarVR_0001\r\n|\r\nKestrabarVR_0002\r\nKestrabarVR_0003\r\n",
       {{"KestrabarVR 0001"}, {"KestrabarVR 0002", "KestrabarVR 0003"}},
       kLoad + "KestrabarVR 0001 in channel 0\n" + kLoad + "KestrabarVR 0002 in channel 1\n" +
           kLoad + "KestrabarVR 0003 in channel 1\n"},
      {"leading separator",
       "| KestrabarVR_1",
       {{}, {"KestrabarVR 1"}},
       kLoad + "KestrabarVR 1 in channel 1\n"},
      {"bars inside words are names",
       "|| |a",
       {{"||", "|a"}},
       kLoad + "|| in channel 0\n" + kLoad + "|a in channel 0\n"},
      {"two separators leave an empty group",
       "a\t|\v|\fb",
       {{"a"}, {}, {"b"}},
       kLoad + "a in channel 0\n" + kLoad + "b in channel 2\n"},
      {"trailing separator", "a |", {{"a"}, {}}, kLoad + "a in channel 0\n"},
      {"six separators",
       "a | | | | | | x_y",
       {{"a"}, {}, {}, {}, {}, {}, {"x y"}},
       kLoad + "a in channel 0\n" + kLoad + "x y in channel 6\n"},
      {"byte-order mark stays in the first name",
       "\xEF\xBB\xBFKestrabarVR_1",
       {{"\xEF\xBB\xBFKestrabarVR 1"}},
       kLoad + "\xEF\xBB\xBFKestrabarVR 1 in channel 0\n"},
      {"case, punctuation and high bytes kept",
       "kestrabarVR__A-b.\xE9",
       {{"kestrabarVR  A-b.\xE9"}},
       kLoad + "kestrabarVR  A-b.\xE9 in channel 0\n"},
      {"empty", "", {{}}, ""},
      {"white space only", " \t\r\n\v\f ", {{}}, ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each row, so the exact comparison below sees that row's lines alone and fails
    // on an extra line too.
    test::LogCapture log;
    std::istringstream in(c.text);
    EXPECT_EQ(parseForcedDevices(in), c.groups);
    EXPECT_EQ(log.text(), c.log);
  }
}

// Runs the test body in a fresh temporary directory.
class ForcedDeviceFileInDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/kvr-channels-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    m_dir = path;
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
  }
  void TearDown() override {
    // The file goes first, because a directory can only be removed once it is empty.
    std::remove((m_dir + "/Channels.txt").c_str());
    std::remove(m_dir.c_str());
  }
  // The temporary stream is closed at the end of this statement, so the text is in the file when
  // the method returns. Binary mode keeps the bytes as given.
  void write(const std::string& text) { std::ofstream("Channels.txt", std::ios::binary) << text; }

  std::string m_dir;
};

TEST_F(ForcedDeviceFileInDirectory, MissingFileGivesOneEmptyGroupSilently) {
  test::LogCapture log;
  EXPECT_EQ(loadForcedDevices(), ChannelGroups(1));
  EXPECT_EQ(log.text(), "");
}

// What cannot be read without waiting or without limit: a FIFO (no writer
// would ever come), a link to /dev/zero (no end), a directory, a file over
// 64 KiB (its first 64 KiB, less the word the cut went through), words
// longer than a device name. Each is logged once; what was read is kept.
// Every row in a child, so one that waits for good fails alone.
TEST_F(ForcedDeviceFileInDirectory, FileIsReadWithinItsLimits) {
  std::string many;
  while (many.size() < 100 * 1024) many += "KestrabarVR_0001 ";
  // Each word with its space takes 17 bytes, so 65536 / 17 gives 3855 whole words in 65535 bytes.
  // The one byte left is the K of the next word, which must not show up as a name.
  const size_t kept = kMaxForcedFileBytes / 17;  // whole "KestrabarVR_0001 " words
  // The longest word that is still kept; the row below pairs it with one of 249 bytes, which is
  // skipped.
  const std::string y248(248, 'y');
  struct Row {
    const char* label;
    // Returns nothing because the ASSERT macros inside the lambdas need a void function; a failed
    // one leaves only the lambda.
    std::function<void()> make;
    ChannelGroups groups;
    std::string line;
  };
  const std::string refused = "Files : Channels.txt is not a regular file, not read\n";
  const std::vector<Row> rows = {
      {"fifo", [] { ASSERT_EQ(mkfifo("Channels.txt", 0600), 0); }, ChannelGroups(1), refused},
      {"link to /dev/zero", [] { ASSERT_EQ(symlink("/dev/zero", "Channels.txt"), 0); },
       ChannelGroups(1), refused},
      {"directory", [] { ASSERT_EQ(mkdir("Channels.txt", 0700), 0); }, ChannelGroups(1), refused},
      {"over 64 KiB", [&] { write(many); },
       ChannelGroups{std::vector<std::string>(kept, "KestrabarVR 0001")},
       "Files : Channels.txt is longer than 65536 bytes, only its first 65536 read\n"},
      {"long words",
       [&] {
         // The skipped word sits between two good ones, which shows that it neither ends the group
         // nor shifts the names after it.
         write("KestrabarVR_0001 " + std::string(249, 'x') + " " + y248 + " | KestrabarVR_2");
       },
       ChannelGroups{{"KestrabarVR 0001", y248}, {"KestrabarVR 2"}},
       "Files : a word of 249 bytes in Channels.txt is longer than a device name, skipped\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    row.make();
    // The child reports through its result code, which lets the parent tell a hang from wrong
    // groups or a wrong log.
    const int result = test::inChild([&] {
      test::LogCapture log;
      const ChannelGroups groups = loadForcedDevices();
      if (groups != row.groups) return 1;
      return log.count(row.line) == 1 ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << "-1: hung, 1: other groups, 2: not logged once";
    // Frees the name for the next row, whose mkfifo, symlink or mkdir would fail on an existing
    // entry. For the link this removes the link itself, not its target.
    std::remove("Channels.txt");
  }
}

TEST_F(ForcedDeviceFileInDirectory, FileIsReadFromTheCurrentDirectory) {
  write("| KestrabarVR_0002");
  EXPECT_EQ(loadForcedDevices(), (ChannelGroups{{}, {"KestrabarVR 0002"}}));
}

// Initialisation reads the file: names past the sixth separator are kept
// with channel id 8, place nothing, and still switch auto-fill off.
TEST_F(ForcedDeviceFileInDirectory, InitialisationPinsTheNamesOfTheFile) {
  // Six separators put the second name in group 6. Channel ids start two above the group index,
  // hence 2 for the first name and 8 for the second.
  write("KestrabarVR_0001 | | | | | | KestrabarVR_0008\n");
  InitRifle();
  BluetoothManager* m = session::manager();
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m->registry()));
  const std::vector<ForcedDevice> forced = test::DeviceRegistryPeer::forcedDevices(m->registry());
  // Stops the test here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(forced.size(), 2u);
  EXPECT_EQ(std::u16string(forced[0].deviceName), u"KestrabarVR 0001");
  EXPECT_EQ(forced[0].channelId, 2);
  EXPECT_EQ(std::u16string(forced[1].deviceName), u"KestrabarVR 0008");
  EXPECT_EQ(forced[1].channelId, 8);
}

// The counterpart of the test above: a missing file gives one empty group, which pins no name and
// so must not count as a configuration.
TEST_F(ForcedDeviceFileInDirectory, NoFileKeepsAutoFillOn) {
  InitRifle();
  BluetoothManager* m = session::manager();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(test::DeviceRegistryPeer::autoFilling(m->registry()));
  const std::vector<ForcedDevice> forced = test::DeviceRegistryPeer::forcedDevices(m->registry());
  EXPECT_TRUE(forced.empty());
}

}  // namespace
}  // namespace kvr
