// The JSON documents: ListChannels, ListConnectedKestrabar, InitChannels,
// GetDevices and GetFirstDevice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_Sim.h"
#include "channels/channel_documents.h"
#include "channels_support.h"
#include "peers/device_registry_peer.h"
#include "test_support.h"

namespace kvr {
namespace {

using test::ChannelsTest;
using test::take;
using Names = std::vector<std::string>;

// Checks the JSON text that a host gets and the text it hands back. One half compares the channel
// and connected-device documents byte for byte, along with the memory blocks that carry them. The
// other half feeds documents to InitChannels and compares channel lists, forced-device table and
// auto-filling before and after. Tests work on the fixture's manager and registry, and set the
// session's manager to null to act out its absence. Expected logs matter as much as results, since
// they show how far a call got. The last test runs the calls in a child process that is exiting.
const char kNoDevice[] =
    "{\n\t\"channels\" : \n\t{\n\t\t\"other\" : [],\n\t\t\"pistol1\" : [],\n\t\t\"pistol2\" : "
    "[],\n\t\t\"rifleBolt\" : [],\n\t\t\"rifleButt\" : [],\n\t\t\"vest\" : []\n\t}\n}";

struct DocumentCase {
  const char* label;
  // May be left empty, in which case the test skips it and the case runs on cleared channels.
  std::function<void(ChannelsTest&)> setup;
  bool channel_document;  // ListChannels, else ListConnectedKestrabar
  std::string text;
};

// Makes device public so that the setup lambdas, which hold a plain reference to the fixture, can
// call it.
class Documents : public ChannelsTest {
 public:
  using ChannelsTest::device;
  // Detaches the manager from the session only; the fixture's own pointer still reaches the
  // registry.
  void noManager() { session::setManager(nullptr); }
};

TEST_F(Documents, ExactTextsAndTheirBlocks) {
  const auto one = [](ChannelsTest& t) {
    // The downcast is valid because the loop below passes the running test itself, which derives
    // from Documents. The 87 is the battery level that the expected texts show.
    static_cast<Documents&>(t).device(u"KestrabarVR 1", {}, 87);
  };
  const auto inRifleButt = [](ChannelsTest& t) {
    static_cast<Documents&>(t).device(u"KestrabarVR 1", {2}, 87);
  };
  const auto none = [](ChannelsTest& t) { static_cast<Documents&>(t).noManager(); };
  const DocumentCase cases[] = {
      {"connected, empty global channel", {}, false, "{\n\t\"Connected\" : []\n}"},
      {"connected, one device", one, false,
       "{\n\t\"Connected\" : \n\t[\n\t\t{\n\t\t\t\"batteryLevel\" : 87,\n\t\t\t\"name\" : "
       "\"KestrabarVR 1\"\n\t\t}\n\t]\n}"},
      {"connected, no manager", none, false, "{\n\t\"Connected\" : []\n}"},
      {"channels, no device in any channel", one, true, kNoDevice},
      {"channels, the device in rifleButt only", inRifleButt, true,
       "{\n\t\"channels\" : \n\t{\n\t\t\"other\" : [],\n\t\t\"pistol1\" : [],\n\t\t\"pistol2\" "
       ": [],\n\t\t\"rifleBolt\" : [],\n\t\t\"rifleButt\" : \n\t\t[\n\t\t\t{\n\t\t\t\t"
       "\"batteryLevel\" : 87,\n\t\t\t\t\"name\" : \"KestrabarVR 1\"\n\t\t\t}\n\t\t],\n\t\t"
       "\"vest\" : []\n\t}\n}"},
      {"channels, no manager", none, true, "{\n\t\"channels\" : null\n}"},
  };
  // Kept because some setups set the session's manager to null; each turn puts this one back
  // first.
  BluetoothManager* const manager = m;
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.label);
    session::setManager(manager);
    // Devices placed by the case before would otherwise show up in this case's document.
    for (int32_t id : kCollectionOrder)
      test::DeviceRegistryPeer::replaceChannel(manager->registry(), id, {});
    if (c.setup) c.setup(*this);
    // Read again after the setup, which may have removed the manager. The document builders take a
    // null registry and give the same text as the exports do without a manager.
    const BluetoothManager* manager_now = session::manager();
    const DeviceRegistry* current = manager_now != nullptr ? &manager_now->registry() : nullptr;
    EXPECT_EQ(take(c.channel_document ? ListChannels() : ListConnectedKestrabar()), c.text);

    // The block holds the text and its NUL: exactly one byte more.
    const std::string text =
        c.channel_document ? channelDocument(current) : connectedDocument(current);
    EXPECT_EQ(text, c.text);
    // Static, so that the lambda can write to it without a capture. It is initialised once only,
    // hence the reset in each turn.
    static size_t requested;
    requested = 0;
    char* block = toTaskMemory(text, [](size_t size) {
      requested = size;
      return platform::taskMemAlloc(size);
    });
    ASSERT_NE(block, nullptr);
    // For example, the empty connected document has 21 characters, so 22 bytes must be requested.
    EXPECT_EQ(requested, c.text.size() + 1);
    // Comparing one byte past the text also checks the terminating NUL.
    EXPECT_EQ(std::memcmp(block, c.text.c_str(), c.text.size() + 1), 0);
    platform::taskMemFree(block);
  }
}

TEST(ChannelDocuments, AllocatorFailureGivesNull) {
  // The failed allocation must be passed on as null, not written to.
  EXPECT_EQ(toTaskMemory("{}", [](size_t) -> void* { return nullptr; }), nullptr);
}

TEST_F(Documents, EntriesFollowTheRecords) {
  device(u"KestrabarVR 1", {3, 7}, 255);  // two channels, not connected
  device(u"KestrabarVR \u00e9");          // low 8 bits: a lone 0xE9 byte
  const std::string channels = take(ListChannels());
  // Indented as inside a channel, one tab deeper than in the connected document, so the checks on
  // that document below look for single members instead.
  const std::string entry =
      "{\n\t\t\t\t\"batteryLevel\" : 255,\n\t\t\t\t\"name\" : \"KestrabarVR 1\"\n\t\t\t}";
  EXPECT_NE(channels.find("\"rifleBolt\" : \n\t\t[\n\t\t\t" + entry + "\n\t\t],"),
            std::string::npos)
      << channels;
  // In the text rifleBolt is followed by a comma, while vest is the last key and is followed by a
  // line break.
  EXPECT_NE(channels.find("\"vest\" : \n\t\t[\n\t\t\t" + entry + "\n\t\t]\n"), std::string::npos)
      << channels;
  const std::string connected = take(ListConnectedKestrabar());
  EXPECT_NE(connected.find("\"batteryLevel\" : 255"), std::string::npos) << connected;
  // A lone 0xE9 is not valid UTF-8, so the writer puts the replacement character there. It appears
  // as the six-character escape, not as raw bytes.
  EXPECT_NE(connected.find("\"name\" : \"KestrabarVR \\ufffd\""), std::string::npos) << connected;
}

TEST_F(Documents, ListingLogsTheLookupAndConnectedLogsNothing) {
  test::LogCapture log;
  take(ListChannels());
  EXPECT_EQ(log.text(), "IsAlive : 1\nget instance \n");
  take(ListConnectedKestrabar());
  // The captured log adds up over both calls, so the unchanged text shows that the second call
  // wrote nothing.
  EXPECT_EQ(log.text(), "IsAlive : 1\nget instance \n");
}

TEST(ChannelDocuments, BeforeInitialisation) {
  test::LogCapture log;
  EXPECT_EQ(take(ListChannels()), "{\n\t\"channels\" : null\n}");
  EXPECT_EQ(take(ListConnectedKestrabar()), "{\n\t\"Connected\" : []\n}");
  // Nothing to apply the assignment to: not "applied".
  EXPECT_FALSE(InitChannels("{\"channels\" : {\"vest\" : [{\"name\" : \"KestrabarVR 1\"}]}}"));
  EXPECT_FALSE(InitChannels("{"));
  EXPECT_FALSE(InitChannels(nullptr));
  EXPECT_EQ(GetFirstDevice(), nullptr);
  // Six calls, three lines: ListChannels, the InitChannels call whose text parses, and
  // GetFirstDevice. The connected document logs nothing, and text that is null or does not parse
  // fails before the lookup.
  EXPECT_EQ(log.text(), "no get instance \nno get instance \nno get instance \n");
}

// The state InitChannels may change, to compare before and after a call.
struct Assignments {
  // Holds names, not pointers, for ids 0 and 2 to 7. As id 1 is skipped, channel 2 is at index 1
  // and channel 7 at index 6.
  std::vector<Names> lists;
  std::vector<std::pair<std::u16string, int32_t>> forced;
  bool auto_filling;
  // Compares member by member, so the order within lists and table counts, and so do duplicates.
  bool operator==(const Assignments&) const = default;
};

// Starts from a filled assignment, so that both a wrongful change and a missing reset become
// visible.
class InitChannelsTest : public ChannelsTest {
 protected:
  void SetUp() override {
    ChannelsTest::SetUp();
    a = device(u"KestrabarVR 1", {2, 4});
    b = device(u"KestrabarVR 2", {7});
    // No device is named X, so this entry sits in the forced table without placing anything.
    m->registry().forceDevice(u"X", 3);
  }
  Assignments state() {
    Assignments s;
    for (int32_t id = 0; id <= 7; ++id) {
      if (id != 1) s.lists.push_back(names(id));
    }
    s.forced = forced();
    s.auto_filling = test::DeviceRegistryPeer::autoFilling(m->registry());
    return s;
  }
  // Leaves out the global channel, which InitChannels does not empty.
  bool assignedEmpty() {
    for (int32_t id = 2; id <= 7; ++id) {
      if (!list(id).empty()) return false;
    }
    return forced().empty();
  }

  KestrabarVRDevice* a = nullptr;
  KestrabarVRDevice* b = nullptr;
};

TEST_F(InitChannelsTest, TextThatDoesNotParseChangesNothingSilently) {
  // Brackets that match, yet 2000 levels are more than the reader accepts. The text therefore
  // counts as one that does not parse, not as an array of the wrong shape.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  const std::string deep_inside = "{\"channels\" : {\"vest\" : " + deep + "}}";
  for (const char* text : {"", "{", "{\"channels\" : ", "nul", deep.c_str(), deep_inside.c_str()}) {
    SCOPED_TRACE(text);
    const Assignments before = state();
    test::LogCapture log;
    EXPECT_FALSE(InitChannels(text));
    EXPECT_EQ(state(), before);
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_FALSE(InitChannels(nullptr));
}

// A root or "channels" that is neither an object nor null cannot be used.
TEST_F(InitChannelsTest, DocumentsOfAnUnusableShapeChangeNothing) {
  for (const char* text : {"[1]", "\"text\"", "5", "true", "{\"channels\" : [{\"name\" : 1}]}",
                           "{\"channels\" : \"vest\"}", "{\"channels\" : 0}"}) {
    SCOPED_TRACE(text);
    const Assignments before = state();
    test::LogCapture log;
    EXPECT_FALSE(InitChannels(text));
    EXPECT_EQ(state(), before);
    // The log has this line and no lookup lines, so the shape is rejected before the manager is
    // looked up.
    EXPECT_EQ(log.text(), "Dll interface : channel document of the wrong shape ignored\n");
  }
}

// Documents that name nothing empty the six channels and the forced-device
// table and leave auto-filling alone.
TEST_F(InitChannelsTest, DocumentsWithoutEntriesEmptyTheAssignment) {
  // Channel values that are not arrays count as empty. Keys match case-sensitively, so "Vest" is
  // ignored, as is a "vest" outside "channels".
  for (const char* text :
       {"{}", "null", "{\"channels\" : null}", "{\"channels\" : {}}",
        "{\"channels\" : {\"rifleButt\" : {\"name\" : \"KestrabarVR 1\"}, \"vest\" : "
        "\"KestrabarVR 2\", \"pistol1\" : 4, \"other\" : null, \"pistol2\" : {}, \"rifleBolt\" : "
        "[]}}",
        "{\"channels\" : {\"Vest\" : [{\"name\" : \"KestrabarVR 2\"}]}, \"vest\" : [{\"name\" : "
        "\"KestrabarVR 2\"}]}"}) {
    for (bool auto_filling : {true, false}) {
      SCOPED_TRACE(text);
      // The call of the turn before emptied the assignment, so it is filled again; otherwise the
      // check for emptiness would prove nothing.
      SetUp();
      // Both values are tried, to tell a flag left alone from one set to a fixed value.
      m->registry().setAutoFilling(auto_filling);
      EXPECT_TRUE(InitChannels(text));
      EXPECT_TRUE(assignedEmpty());
      EXPECT_EQ(names(0), (Names{"KestrabarVR 1", "KestrabarVR 2"}));
      EXPECT_EQ(test::DeviceRegistryPeer::autoFilling(m->registry()), auto_filling);
    }
  }
}

TEST_F(InitChannelsTest, OneNamedDevice) {
  test::LogCapture log;
  EXPECT_TRUE(InitChannels("{\"channels\" : {\"rifleButt\" : [{\"name\" : \"KestrabarVR 2\"}]}}"));
  EXPECT_EQ(list(2), std::vector<KestrabarVRDevice*>{b});
  for (int32_t id = 3; id <= 7; ++id) EXPECT_TRUE(list(id).empty()) << id;
  // The entry for X from the setup is gone: the document replaces the forced table and does not
  // add to it.
  EXPECT_EQ(forced(), (decltype(forced()){{u"KestrabarVR 2", 2}}));
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m->registry()));
  // The last line says number 0 although the device went into channel 2, so that number is not the
  // channel id.
  EXPECT_EQ(log.text(),
            "IsAlive : 1\nget instance \nIsAlive : 1\n"
            "Bluetooth : KestrabarVR 2 forced in channel number 0\n");
}

TEST_F(InitChannelsTest, NameListedTwiceAndUnknownName) {
  EXPECT_TRUE(InitChannels(
      "{\"channels\" : {\"vest\" : [{\"name\" : \"KestrabarVR 1\"}, {\"name\" : \"KestrabarVR "
      "9\"}, {\"name\" : \"KestrabarVR 1\", \"batteryLevel\" : 3}]}}"));
  // Unlike AddToChannel, a document may list a device twice in one channel. The unregistered
  // KestrabarVR 9 gets a forced entry but no place in the list, and the extra batteryLevel is
  // ignored.
  EXPECT_EQ(list(7), (std::vector<KestrabarVRDevice*>{a, a}));
  EXPECT_EQ(forced(), (decltype(forced()){
                          {u"KestrabarVR 1", 7}, {u"KestrabarVR 9", 7}, {u"KestrabarVR 1", 7}}));
}

// The forced entry of an unregistered name places the device when it is
// registered later.
TEST_F(InitChannelsTest, UnregisteredNameIsPlacedWhenItsDeviceTurnsUp) {
  EXPECT_TRUE(InitChannels("{\"channels\" : {\"pistol2\" : [{\"name\" : \"KestrabarVR 5\"}]}}"));
  EXPECT_TRUE(list(5).empty());
  KestrabarVRDevice* found = m->registry().registerDevice(u"KestrabarVR 5");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(list(5), std::vector<KestrabarVRDevice*>{found});
  // Registration also appends the device to the global channel; the forced entry comes on top of
  // that.
  EXPECT_EQ(list(0).back(), found);
}

// Elements that are not objects and names that are arrays or objects count
// as the empty name; numbers and booleans as their JSON text.
TEST_F(InitChannelsTest, OddElementsAndNames) {
  // Named so that the numeric name 7 in the document finds a registered device.
  device(u"7");
  EXPECT_TRUE(InitChannels(
      "{\"channels\" : {\"other\" : [5, null, \"KestrabarVR 1\", [1], {\"name\" : [\"x\"]}, "
      "{\"name\" : {\"n\" : 1}}, {\"name\" : 7}, {\"name\" : true}, {}, {\"name\" : null}]}}"));
  // The bare string "KestrabarVR 1" places nothing although that device is registered: a name
  // counts only inside an object.
  EXPECT_EQ(names(6), Names{"7"});
  std::vector<std::u16string> forced_names;
  for (const auto& [name, id] : forced()) {
    EXPECT_EQ(id, 6);
    forced_names.push_back(name);
  }
  // Ten elements give ten entries in document order: six empty names, then 7 and true, then two
  // empty names for the object without a name and the null name.
  EXPECT_EQ(forced_names,
            (std::vector<std::u16string>{u"", u"", u"", u"", u"", u"", u"7", u"true", u"", u""}));
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m->registry()));
}

// Comments, trailing commas, a byte-order mark and text after the value are
// accepted; a repeated key keeps its later value.
TEST_F(InitChannelsTest, ReaderDefaults) {
  EXPECT_TRUE(InitChannels(
      "\xEF\xBB\xBF// assignment\n{\"channels\" : {\"vest\" : [{\"name\" : \"KestrabarVR 1\"}],"
      " /* again */ \"vest\" : [{\"name\" : \"KestrabarVR 2\"},],},} trailing"));
  // The second "vest" replaces the first; merged lists would hold both devices.
  EXPECT_EQ(list(7), std::vector<KestrabarVRDevice*>{b});
}

TEST_F(InitChannelsTest, LongNamesAreCutTo247Units) {
  const std::string name(300, 'K');
  // Exactly as long as the cut name, so the 300 characters in the document must shrink to 247 to
  // match it.
  KestrabarVRDevice* longest = device(std::u16string(247, u'K').c_str());
  EXPECT_TRUE(
      InitChannels(("{\"channels\" : {\"vest\" : [{\"name\" : \"" + name + "\"}]}}").c_str()));
  EXPECT_EQ(list(7), std::vector<KestrabarVRDevice*>{longest});
  EXPECT_EQ(forced(), (decltype(forced()){{std::u16string(247, u'K'), 7}}));
  // AddToChannel is given all 300 characters and still finds the device, so it cuts names in the
  // same way.
  EXPECT_TRUE(AddToChannel(2, name.c_str()));
}

TEST_F(InitChannelsTest, ListChannelsTextRoundTrips) {
  KestrabarVRDevice* c = device(u"KestrabarVR 3");
  // Set directly in the registry because AddToChannel refuses a device that is already in the
  // channel, and the round trip has to keep duplicates and order.
  test::DeviceRegistryPeer::replaceChannel(m->registry(), kChannelRifleButt, {c, a, c});
  test::DeviceRegistryPeer::replaceChannel(m->registry(), kChannelRifleBolt, {b});
  test::DeviceRegistryPeer::replaceChannel(m->registry(), kChannelOther, {a, b, c});
  test::DeviceRegistryPeer::replaceChannel(m->registry(), kChannelVest, {b, b});
  const Assignments before = state();
  const std::string text = take(ListChannels());
  // Empties the lists first, so that what is there afterwards can come only from the text.
  for (int32_t id = 2; id <= 7; ++id) ClearChannel(id);
  EXPECT_TRUE(InitChannels(text.c_str()));
  const Assignments after = state();
  // Only the lists are compared, because InitChannels fills the forced table anew and the entry
  // for X is lost.
  EXPECT_EQ(after.lists, before.lists);
  EXPECT_EQ(take(ListChannels()), text);
}

// The companion application holds the devices: the assignment is not
// applied, so not reported as applied.
TEST_F(InitChannelsTest, NoManagerIsFalseAndChangesNothing) {
  session::setManager(nullptr);
  const Assignments before = state();
  test::LogCapture log;
  EXPECT_FALSE(InitChannels("{\"channels\" : {\"vest\" : [{\"name\" : \"KestrabarVR 1\"}]}}"));
  EXPECT_FALSE(InitChannels("{"));
  EXPECT_EQ(state(), before);
  // One lookup is logged, from the first call; the text that does not parse fails before it. The
  // IsAlive line sets this apart from the time before initialisation, when it is absent.
  EXPECT_EQ(log.text(), "IsAlive : 0\nno get instance \n");
}

TEST_F(Documents, DevicesAndFirstDevice) {
  test::LogCapture log;
  // The host gets the registry's own collection, not a copy.
  EXPECT_EQ(GetDevices(), m->registry().deviceCollection());
  EXPECT_EQ(GetFirstDevice(), nullptr);  // empty global channel
  KestrabarVRDevice* first = device(u"KestrabarVR 1");
  device(u"KestrabarVR 2");
  KestrabarDevice handed = GetFirstDevice();
  EXPECT_EQ(reinterpret_cast<KestrabarVRDevice*>(handed), first);
  TestDevice(handed);
  EXPECT_EQ(log.count("IsAlive : 1\nget instance \n"), 3);

  noManager();
  void* empty = GetDevices();
  // Without a manager the host still gets a valid pointer to an empty collection, the same one on
  // each call.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GetDevices(), empty);
  EXPECT_TRUE(static_cast<std::vector<ChannelList*>*>(empty)->empty());
  EXPECT_EQ(GetFirstDevice(), nullptr);
}

// Host threads that build and read documents while the process exits:
// nothing those calls reach is destroyed under them. Under ThreadSanitizer a
// race at exit ends the child with status 66.
TEST(ChannelDocuments, CallsDuringTheProcessExitReachNothingDestroyed) {
  // Whether a thread is inside a call at the moment of exit depends on timing, so the child is run
  // several times.
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(test::inChild(
                  [] {
                    setenv("KESTRABAR_LOG", "off", 1);
                    KestrabarSimSetTimeScale(20);
                    // The process id is taken in the child, which keeps the pipe names of
                    // different runs apart.
                    KestrabarSimSetPipeName(("kvr-exit-" + std::to_string(getpid())).c_str());
                    KestrabarSimAddDevice("KestrabarVR 0001", 0);
                    InitRifle();
                    for (int i = 0; i < 4; ++i) {
                      std::thread([] {
                        for (;;) {
                          // The caller owns the returned text; without the free this endless loop
                          // would use up memory.
                          std::free(ListChannels());
                          std::free(ListConnectedKestrabar());
                          // Rewrites the vest list while other threads read it for their
                          // documents.
                          InitChannels(R"({"channels": {"vest": [{"name": "KestrabarVR 0001"}]}})");
                        }
                      }).detach();
                    }
                    // Gives the threads time to get into their calls before the exit begins.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    // Runs exit handlers and destroys static objects while the threads go on,
                    // which is the overlap under test. The return below is not reached and only
                    // gives the lambda its int result.
                    std::exit(0);
                    return 0;
                  },
                  20000),
              0)
        << run;
  }
}

}  // namespace
}  // namespace kvr
