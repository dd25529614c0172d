// status and watch: what the library reports about devices and channels.
#include <json/json.h>

#include <cstdio>
#include <utility>

#include "commands/commands.h"
#include "interrupt.h"

namespace kestrabar {

namespace {

// Both documents of the library in one, each under the name of the export
// that returned it; a document the library did not return is null.
std::string statusDocument(Session& session) {
  Json::Value root(Json::objectValue);
  const std::pair<const char*, std::string> documents[] = {
      {"ListConnectedKestrabar", session.library().listConnected()},
      {"ListChannels", session.library().listChannels()}};
  for (const auto& [name, text] : documents) {
    Json::Value document;
    root[name] = parseJson(text, &document) ? document : Json::Value();
  }
  return writeJson(root);
}

int runStatus(Session& session, bool json) {
  const std::vector<Device> devices = session.waitForDevices();
  if (interrupted()) return kExitOk;
  if (json) {
    say(statusDocument(session) + "\n");
  } else if (!devices.empty() || session.companionHolds()) {
    say(session.table(session.snapshot()));
  }
  if (devices.empty() && !session.companionHolds()) {
    complain("kestrabar: " + session.explainNoDevice() + "\n");
    return kExitFailure;
  }
  return kExitOk;
}

int runWatch(Session& session, double interval, long count) {
  const bool terminal = errorIsTerminal();
  session.waitForDevices();
  for (long shown = 0; !interrupted() && (count < 0 || shown < count); ++shown) {
    if (shown > 0 && !sleepUnlessInterrupted(interval)) break;
    std::string frame = terminal ? "\x1b[H\x1b[2J" : (shown > 0 ? "\n" : "");
    char title[96];
    std::snprintf(title, sizeof title, "kestrabar watch (refresh %d, every %g s; Ctrl-C to stop)\n",
                  static_cast<int>(shown + 1), interval);
    say(frame + title + session.table(session.snapshot()));
  }
  return kExitOk;
}

}  // namespace

Command statusCommand() {
  return {"status",
          "status [--json]",
          "devices, channels and battery levels",
          "Waits for discovery, then shows every registered device with its battery\n"
          "level and channels, and the six channels with their devices.\n"
          "  --json   print one JSON document holding the library's two documents\n"
          "           under \"ListConnectedKestrabar\" and \"ListChannels\" (the value of\n"
          "           \"ListChannels\" is a valid argument of assign)\n",
          0,
          0,
          {{"--json", false}},
          [](const Invocation& call) -> Runner {
            const bool json = call.has("--json");
            return [json](Session& session) { return runStatus(session, json); };
          },
          false};
}

Command watchCommand() {
  return {
      "watch",
      "watch [--interval SECONDS] [--count N]",
      "a live status table",
      "Refreshes the status table until interrupted (Ctrl-C).\n"
      "  --interval SECONDS  time between refreshes (default 1)\n"
      "  --count N           stop after N refreshes\n",
      0,
      0,
      {{"--interval", true}, {"--count", true}},
      [](const Invocation& call) -> Runner {
        const double interval = parseNumber(call.value("--interval", "1"), 0.1, 3600, "--interval");
        const long count =
            call.has("--count") ? parseInteger(call.value("--count"), 1, 1000000, "--count") : -1;
        return [interval, count](Session& session) { return runWatch(session, interval, count); };
      },
      false};
}

}  // namespace kestrabar
