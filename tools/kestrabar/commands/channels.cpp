// assign, add and remove: the channel assignment.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "commands/commands.h"

namespace kestrabar {

namespace {

int runAssign(Session& session, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    complain("kestrabar: assign: cannot read " + file + ": " + std::strerror(errno) + "\n");
    return kExitFailure;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (!session.api().InitChannels(text.str().c_str())) {
    complain("kestrabar: assign: " + file +
             " is not a JSON document; the channels are unchanged\n");
    return kExitFailure;
  }
  // Names in the document that no registered device bears stay as forced
  // entries: the device is placed when it turns up.
  const Snapshot snap = session.snapshot();
  std::vector<std::string> placed[6];
  parseChannels(text.str(), placed);
  for (size_t k = 0; k < kChannelNames.size(); ++k) {
    for (const std::string& name : placed[k]) {
      if (!isRegistered(snap.devices, name)) {
        say("Note: " + name + " is not registered; it goes into " + kChannelNames[k].key +
            " when it is found.\n");
      }
    }
  }
  say("InitChannels(" + file + "): the channels are now\n");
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
    const std::string why = !isRegistered(devices, name)
                                ? "no registered device is named '" + name + "'"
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

std::function<Runner(const Invocation&)> addOrRemove(bool add) {
  return [add](const Invocation& call) -> Runner {
    const int channel = parseListChannel(call.args[0]);
    const std::string wanted = call.args[1];
    return [=](Session& session) { return runAddRemove(session, add, channel, wanted); };
  };
}

}  // namespace

Command assignCommand() {
  return {"assign",
          "assign FILE.json",
          "set every channel from a JSON document (InitChannels)",
          "Reads FILE.json, an assignment document such as ListChannels returns:\n"
          "  {\"channels\": {\"rifleButt\": [{\"name\": \"KestrabarVR 0001\"}], ...}}\n"
          "and hands it to InitChannels, then shows the channels. The assignment lasts\n"
          "as long as this process; to pin devices for every program, write Channels.txt.\n",
          1,
          1,
          {},
          [](const Invocation& call) -> Runner {
            const std::string file = call.args[0];
            return [file](Session& session) { return runAssign(session, file); };
          }};
}

Command addCommand() {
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
