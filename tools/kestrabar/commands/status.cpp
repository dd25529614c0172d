// status and watch: what the library reports about devices and channels.
#include <cstdio>

#include "commands/commands.h"
#include "interrupt.h"

namespace kestrabar {

namespace {

int runStatus(Session& session, bool json) {
  const std::vector<Device> devices = session.waitForDevices();
  if (json) {
    say(session.library().listConnected() + "\n");
    say(session.library().listChannels() + "\n");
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
  catchInterrupts();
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
          "  --json   print the two documents as the library returns them:\n"
          "           ListConnectedKestrabar, then ListChannels\n",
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
