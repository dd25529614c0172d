// status and watch: what the library reports about devices and channels.
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "commands/commands.h"
#include "diagnosis.h"
#include "interrupt.h"

namespace kestrabar {

namespace {

// The library's status as one line: its state, its devices and its reason.
std::string statusLine(const KestrabarStatus& status) {
  // The counts are printed in every case, the reason and the error only when set. Two registered
  // devices with one linked give " (2 registered, 1 linked)" after the state name, and error 5
  // would add " (error 5)" at the end.
  char counts[96];
  std::snprintf(counts, sizeof counts, " (%d registered, %d linked)",
                static_cast<int>(status.registered), static_cast<int>(status.linked));
  std::string line = std::string("State: ") + stateName(status.state) + counts;
  if (status.reason[0] != '\0') line += ": " + std::string(status.reason);
  if (status.error != 0) line += " (error " + std::to_string(status.error) + ")";
  return line + "\n";
}

// Both documents of the library in one, each under the name of the export
// that returned it; a document the library did not return is null. The
// status, when the library has KestrabarGetStatus, under its name too.
std::string statusDocument(Session& session) {
  Json::Value root(Json::objectValue);
  KestrabarStatus status{};
  // When no status is available the key is left out altogether, unlike the two documents below,
  // whose keys are present even when their value is null.
  if (session.status(&status)) {
    Json::Value& entry = root["KestrabarGetStatus"];
    entry["state"] = status.state;
    entry["state_name"] = stateName(status.state);
    entry["registered"] = status.registered;
    entry["linked"] = status.linked;
    entry["error"] = status.error;
    // The reason is a fixed-size array, so the length is bounded by its size and does not depend
    // on a terminator.
    entry["reason"] = std::string(status.reason, strnlen(status.reason, sizeof status.reason));
  }
  const std::pair<const char*, std::string> documents[] = {
      {"ListConnectedKestrabar", session.library().listConnected()},
      {"ListChannels", session.library().listChannels()}};
  for (const auto& [name, text] : documents) {
    Json::Value document;
    // The texts are parsed so that they nest as JSON and not as quoted strings. On failure a fresh
    // null is stored, so nothing the parser may have left in document gets out.
    root[name] = parseJson(text, &document) ? document : Json::Value();
  }
  return writeJson(root);
}

// With --json the document is printed even when no device was found. The explanation then goes to
// the error output and the exit code is a failure, so a script still reads plain JSON from the
// normal output.
int runStatus(Session& session, bool json) {
  const std::vector<Device> devices = session.waitForDevices();
  // An interrupted wait says nothing about the devices, so it ends quietly and is not reported as
  // a failure.
  if (interrupted()) return kExitOk;
  if (json) {
    say(statusDocument(session) + "\n");
  } else if (!devices.empty() || session.companionHolds()) {
    // Without a device, the reason goes to the error output below.
    KestrabarStatus status{};
    // The state line is optional: when no status is to be had, the table is shown alone.
    if (session.status(&status)) say(statusLine(status));
    say(session.table(session.snapshot()));
  }
  // An empty list is an error only while the companion does not hold the devices, since in that
  // case they are out of this process's sight.
  if (devices.empty() && !session.companionHolds()) {
    complain("kestrabar: " + session.explainNoDevice() + "\n");
    return kExitFailure;
  }
  return kExitOk;
}

// Types outside the list still give a line, under the plain name "event".
const char* eventName(int32_t type) {
  switch (type) {
    case KESTRABAR_EVENT_DEVICE_REGISTERED:
      return "registered";
    case KESTRABAR_EVENT_DEVICE_LINKED:
      return "linked";
    case KESTRABAR_EVENT_DEVICE_UNLINKED:
      return "unlinked";
    case KESTRABAR_EVENT_BATTERY:
      return "battery";
    case KESTRABAR_EVENT_STATE:
      return "state";
    case KESTRABAR_EVENT_COMPANION_TOOK_OVER:
      return "companion took over";
    case KESTRABAR_EVENT_COMPANION_GAVE_BACK:
      return "companion gave back";
    case KESTRABAR_EVENT_TRIGGER:
      return "trigger";
    case KESTRABAR_EVENT_LOST:
      return "lost";
    default:
      return "event";
  }
}

// One event as a line: when, what, the device and the value.
std::string eventLine(const KestrabarEvent& event) {
  char head[64];
  std::snprintf(head, sizeof head, "event %8.2f s  %s", event.seconds, eventName(event.type));
  std::string line = head;
  // The name is also a fixed-size array read with a bound. It may be empty, and is then left out
  // together with its two spaces.
  const std::string device(event.device, strnlen(event.device, sizeof event.device));
  if (!device.empty()) line += "  " + device;
  // What value means depends on the type: a percentage, a state or a number of lost events. A
  // battery event of 80 at 3.5 s reads "event     3.50 s  battery  KestrabarVR 0001  80 %". Types
  // without a case here print neither value nor text.
  switch (event.type) {
    case KESTRABAR_EVENT_BATTERY:
      line += "  " + std::to_string(event.value) + " %";
      break;
    case KESTRABAR_EVENT_STATE:
      line += std::string("  ") + stateName(event.value);
      break;
    case KESTRABAR_EVENT_LOST:
      line += "  " + std::to_string(event.value) + " events";
      break;
    case KESTRABAR_EVENT_TRIGGER:
      line += "  \"" + std::string(event.text, strnlen(event.text, sizeof event.text)) + "\"";
      break;
    default:
      break;
  }
  return line + "\n";
}

// The table refreshed every `interval`, and the library's events as they
// come: on a terminal the last few under the table, else one line each.
int runWatch(Session& session, double interval, long count) {
  constexpr size_t kShownEvents = 12;
  constexpr double kPollSeconds = 0.05;
  const bool terminal = errorIsTerminal();
  std::deque<std::string> recent;
  // Drains the queue until pollEvent has no more. Without a terminal the lines are printed at once
  // and recent stays empty; on a terminal they wait for the next frame.
  const auto takeEvents = [&] {
    KestrabarEvent event;
    while (session.library().pollEvent(&event)) {
      const std::string line = eventLine(event);
      if (!terminal) {
        say(line);
        continue;
      }
      recent.push_back(line);
      // The oldest line goes first, so the thirteenth event pushes out the first.
      if (recent.size() > kShownEvents) recent.pop_front();
    }
  };
  // The result is not needed: the table is shown with or without devices.
  session.waitForDevices();
  // A negative count means no limit. The wait below is skipped for the first frame, so three
  // frames at an interval of 2 s take about 4 s and not 6.
  for (long shown = 0; !interrupted() && (count < 0 || shown < count); ++shown) {
    bool ended = false;
    // The interval is slept in short slices so that events and Ctrl-C are noticed quickly. The
    // last slice is shortened to fit: 0.12 s becomes 0.05, 0.05 and 0.02.
    for (double waited = 0; shown > 0 && waited < interval; waited += kPollSeconds) {
      takeEvents();
      if (!sleepUnlessInterrupted(std::min(kPollSeconds, interval - waited))) {
        ended = true;
        break;
      }
    }
    if (ended) break;
    // Picks up events from the last slice. Before the first frame, where the loop above does not
    // run, this is the only drain.
    takeEvents();
    // The escape codes move the cursor home and clear the screen, so each frame replaces the last
    // one. Elsewhere a blank line parts the frames.
    std::string frame = terminal ? "\x1b[H\x1b[2J" : (shown > 0 ? "\n" : "");
    char title[96];
    std::snprintf(title, sizeof title, "kestrabar watch (refresh %d, every %g s; Ctrl-C to stop)\n",
                  static_cast<int>(shown + 1), interval);
    frame += title + session.table(session.snapshot());
    if (terminal && !recent.empty()) {
      frame += "\nEvents:\n";
      for (const std::string& line : recent) frame += "  " + line;
    }
    // The frame goes out in one call, because say() locks per call and other threads could print
    // between the pieces.
    say(frame);
  }
  return kExitOk;
}

}  // namespace

Command statusCommand() {
  return {"status",
          "status [--json]",
          "devices, channels and battery levels",
          "Waits for discovery, then shows the library's state (and why nothing is\n"
          "linked, when nothing is), every registered device with its battery level and\n"
          "channels, and the six channels with their devices.\n"
          "  --json   print one JSON document holding the library's two documents\n"
          "           under \"ListConnectedKestrabar\" and \"ListChannels\" (the value of\n"
          "           \"ListChannels\" is a valid argument of assign) and its status under\n"
          "           \"KestrabarGetStatus\"\n",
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
      "Refreshes the status table until interrupted (Ctrl-C), and prints the library's\n"
      "events (devices registered, linked and unlinked, battery levels, state changes,\n"
      "the companion's hand-over, trigger lines) as they come.\n"
      "  --interval SECONDS  time between refreshes (default 1)\n"
      "  --count N           stop after N refreshes\n",
      0,
      0,
      {{"--interval", true}, {"--count", true}},
      [](const Invocation& call) -> Runner {
        // The lower bound of 0.1 is twice the poll step in runWatch, so there are at least two
        // polls between frames.
        const double interval = parseNumber(call.value("--interval", "1"), 0.1, 3600, "--interval");
        // -1 means no limit and cannot be typed, since the accepted range starts at 1.
        const long count =
            call.has("--count") ? parseInteger(call.value("--count"), 1, 1000000, "--count") : -1;
        return [interval, count](Session& session) { return runWatch(session, interval, count); };
      },
      false};
}

}  // namespace kestrabar
