// assign, add and remove: the channel assignment.
#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "commands/commands.h"

namespace kestrabar {

namespace {

// A device name that an assignment document places into a channel.
struct Placement {
  std::string name;
  size_t channel;  // index into kvr::kAssignable
};

// The names of the document, channel by channel, as InitChannels reads
// them; elements without a name place nothing.
std::vector<Placement> placements(const Json::Value& document) {
  // The result follows the order of kAssignable, and a name listed in two channels gives two
  // placements. For {"channels": {"vest": [{"name": "A"}, {}]}} there is one: A with the index of
  // vest.
  std::vector<Placement> out;
  // JsonCpp allows a lookup by key only on an object or null, so the type is tested before each
  // lookup. On a const value, a missing key reads as null and is not inserted.
  if (!document.isObject() || !document["channels"].isObject()) return out;
  const Json::Value& channels = document["channels"];
  for (size_t k = 0; k < kvr::kAssignable.size(); ++k) {
    const Json::Value& list = channels[kvr::kAssignable[k].key];
    // A channel that the document leaves out arrives here as null and is skipped like any other
    // value that is not an array.
    if (!list.isArray()) continue;
    for (const Json::Value& entry : list) {
      if (entry.isObject() && entry["name"].isString() && !entry["name"].asString().empty()) {
        out.push_back({entry["name"].asString(), k});
      }
    }
  }
  return out;
}

bool listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Everything that can be refused locally is refused before InitChannels is called, so those
// failures leave the current assignment alone. Afterwards the names wanted are compared with a
// fresh snapshot to tell what was really placed.
int runAssign(Session& session, const std::string& file, bool clear) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    complain("kestrabar: assign: cannot read " + file + ": " + std::strerror(errno) + "\n");
    return kExitFailure;
  }
  std::stringstream text;
  text << in.rdbuf();
  Json::Value document;
  if (!parseJson(text.str(), &document)) {
    complain("kestrabar: assign: " + file +
             " is not a JSON document; the channels are unchanged\n");
    return kExitFailure;
  }
  // What 'status --json' printed: the channel document is under the name
  // of its export.
  if (document.isObject() && !document.isMember("channels") &&
      document["ListChannels"].isObject()) {
    // The inner value is copied out first, so that document is not assigned from a part of itself.
    const Json::Value inner = document["ListChannels"];
    document = inner;
  }
  const std::vector<Placement> wanted = placements(document);
  // InitChannels replaces all six channels, so a document with a misspelt layout would silently
  // empty them; only --clear lets an empty result through.
  if (wanted.empty() && !clear) {
    complain("kestrabar: assign: " + file +
             " names no device in any channel, so it would empty all six; the channels are "
             "unchanged (the document looks like {\"channels\": {\"vest\": [{\"name\": "
             "\"KestrabarVR 0001\"}]}}; to empty every channel, give --clear)\n");
    return kExitFailure;
  }
  // The library gets the document written out again, not the file's text, because the wrapper of
  // the status output may have been taken off above. The temporary string lives until the call
  // returns.
  if (!session.api().InitChannels(writeJson(document).c_str())) {
    complain("kestrabar: assign: the library refused " + file + "; the channels are unchanged\n");
    return kExitFailure;
  }
  const Snapshot snap = session.snapshot();
  std::string placed;
  std::string unknown;
  for (const Placement& placement : wanted) {
    const std::string where = placement.name + " in " + kvr::kAssignable[placement.channel].key;
    // A placement's channel indexes both kAssignable and the snapshot's lists, so the two must
    // keep the same order. If A is listed in vest but B is not in other, placed becomes "A in
    // vest" and unknown "B in other".
    if (listed(snap.lists[placement.channel], placement.name)) {
      placed += (placed.empty() ? "" : ", ") + where;
    } else {
      unknown += (unknown.empty() ? "" : ", ") + where;
    }
  }
  // An empty wanted list can get here only with --clear. Names that are not registered do not make
  // the command fail: it still returns kExitOk.
  say("InitChannels(" + file + "): " +
      (wanted.empty() ? std::string("every channel emptied (--clear)")
                      : "placed " + (placed.empty() ? std::string("no device") : placed)) +
      "\n");
  if (!unknown.empty()) {
    say("Not registered: " + unknown +
        "; the library keeps these names and places each device when it is found.\n");
  }
  say(session.table(snap));
  return kExitOk;
}

int runAddRemove(Session& session, bool add, int channel, const std::string& wanted) {
  const std::vector<Device> devices = session.snapshot().devices;
  const std::string name = resolveDeviceName(devices, wanted);
  const char* command = add ? "add" : "remove";
  const bool done = add ? session.api().AddToChannel(channel, name.c_str())
                        : session.api().RemoveFromChannel(channel, name.c_str());
  if (!done) {
    const std::string why = !isRegistered(devices, name) ? notRegistered(devices, name)
                            : add ? name + " is already in " + channelName(channel)
                                  : name + " is not in " + channelName(channel);
    complain(std::string("kestrabar: ") + command + ": " + why + "\n");
    return kExitFailure;
  }
  say(std::string(add ? "AddToChannel(" : "RemoveFromChannel(") + std::to_string(channel) + ", \"" +
      name + "\"): done; auto-filling is now off\n");
  say(session.table(session.snapshot()));
  return kExitOk;
}

// Works in two stages: the outer function is the prepare step and checks the channel while the
// command line is read, the inner one is the runner that needs a session. The values are captured
// by copy, so the runner does not depend on the Invocation.
std::function<Runner(const Invocation&)> addOrRemove(bool add) {
  return [add](const Invocation& call) -> Runner {
    // Refuses "all", "rifle", 0 and 1, which are not channels with a list of their own.
    const int channel = parseListChannel(call.args[0]);
    const std::string wanted = call.args[1];
    return [=](Session& session) { return runAddRemove(session, add, channel, wanted); };
  };
}

}  // namespace

Command assignCommand() {
  // The fields after prepare are left out and keep their defaults: a device must be found first,
  // and the product library is used unless an option says otherwise.
  return {"assign",
          "assign FILE.json [--clear]",
          "set every channel from a JSON document (InitChannels)",
          "Reads FILE.json, an assignment document such as ListChannels returns (or what\n"
          "'status --json' prints):\n"
          "  {\"channels\": {\"rifleButt\": [{\"name\": \"KestrabarVR 0001\"}], ...}}\n"
          "and hands it to InitChannels, which replaces all six channels; then says which\n"
          "names it placed and which no registered device bears (those are placed when\n"
          "the device is found), and shows the channels. The assignment lasts as long as\n"
          "this process; to pin devices for every program, write Channels.txt.\n"
          "  --clear  accept a document that names no device: every channel is emptied\n",
          1,
          1,
          {{"--clear", false}},
          [](const Invocation& call) -> Runner {
            const std::string file = call.args[0];
            const bool clear = call.has("--clear");
            // Opens the file only to report an unreadable one as a usage error before a library is
            // loaded. runAssign opens it again and repeats the test, since the file can change in
            // between.
            if (!std::ifstream(file, std::ios::binary)) {
              throw UsageError("cannot read " + file + ": " + std::strerror(errno));
            }
            return [file, clear](Session& session) { return runAssign(session, file, clear); };
          }};
}

Command addCommand() {
  // Both counts are 2, which is what lets addOrRemove read args[0] and args[1] directly.
  return {"add",
          "add CHANNEL DEVICE",
          "put a device into a channel (AddToChannel)",
          "CHANNEL is rifleButt, rifleBolt, pistol1, pistol2, other or vest (or 2 to 7);\n"
          "DEVICE a name or its number. Switches auto-filling off. The change lasts as\n"
          "long as this process.\n",
          2,
          2,
          {},
          addOrRemove(true)};
}

Command removeCommand() {
  return {"remove",
          "remove CHANNEL DEVICE",
          "take a device out of a channel (RemoveFromChannel)",
          "CHANNEL and DEVICE as for add. Switches auto-filling off. The change lasts as\n"
          "long as this process.\n",
          2,
          2,
          {},
          addOrRemove(false)};
}

}  // namespace kestrabar
