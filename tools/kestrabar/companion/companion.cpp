// companion: the companion application for players. It holds the devices
// with its own library (which finds its own process serving the pipe and
// stays on Bluetooth), serves the pipe for the games, relays their commands,
// and shows everything on a local web page.
#include <atomic>
#include <chrono>
#include <thread>

#include "commands/commands.h"
#include "companion/activity.h"
#include "companion/pipe_service.h"
#include "companion/relay.h"
#include "companion/web_server.h"
#include "diagnosis.h"
#include "interrupt.h"
#include "pipe/companion_message.h"
#include "protocol/protocol.h"

namespace kestrabar {

namespace {

// The pipe the library looks for.
constexpr const char* kCompanionPipeName = "KestrabarVR_SoftwarePipe";
// How often the companion takes the library's events and the simulated
// devices' writes.
constexpr auto kPollPeriod = std::chrono::milliseconds(20);
// After the shutdown, the simulated devices' last writes are shown once this
// many polls in a row brought nothing new.
constexpr int kFinalQuietPolls = 5;

struct CompanionOptions {
  bool web = true;
  bool write_times = false;
  WebOptions page;
};

std::string describeEvent(const KestrabarEvent& event) {
  const std::string device = event.device[0] != '\0' ? std::string(event.device) + " " : "";
  switch (event.type) {
    case KESTRABAR_EVENT_DEVICE_REGISTERED:
      return device + "registered";
    case KESTRABAR_EVENT_DEVICE_LINKED:
      return device + "linked";
    case KESTRABAR_EVENT_DEVICE_UNLINKED:
      return device + "unlinked";
    case KESTRABAR_EVENT_BATTERY:
      return device + "battery " + std::to_string(event.value) + " %";
    case KESTRABAR_EVENT_STATE:
      return std::string("state: ") + stateName(event.value);
    case KESTRABAR_EVENT_TRIGGER:
      return device + "trigger: " + event.text;
    case KESTRABAR_EVENT_LOST:
      return std::to_string(event.value) + " events lost";
    default:
      return "event " + std::to_string(event.type);
  }
}

// The library's events onto the page, and on the simulator what each
// device received (less the keep-alive bytes) onto the output.
// Returns whether there was anything.
bool takeNews(Session& session, Activity& activity, bool write_times) {
  bool any = false;
  KestrabarEvent event{};
  while (session.library().pollEvent(&event)) {
    any = true;
    const std::string text = describeEvent(event);
    activity.event(text);
    say("companion : event: " + text + "\n");
  }
  if (!session.simulating()) return any;
  for (int i = 0; i < session.simulatedCount(); ++i) {
    for (const DeviceWrite& write : session.monitor().take(i)) {
      any = true;
      if (write.bytes.size() == 1 && write.bytes[0] == kvr::protocol::kPingByte) continue;
      std::string line = "companion : " + simulatedName(i) + " received " +
                         kvr::messageHex(write.bytes.data(), write.bytes.size());
      if (write_times) {
        line += " at " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            write.when.time_since_epoch())
                                            .count());
      }
      say(line + "\n");
    }
  }
  return any;
}

int runCompanion(Session& session, const CompanionOptions& options) {
  Activity activity;
  CommandRelay relay(session.library(), activity);
  const std::string pipe = session.simulating() ? session.pipeName() : kCompanionPipeName;
  const Exports& api = session.api();
  PipeService service(relay, activity, [&api] { return static_cast<int>(api.GetBatteryLevel()); });
  std::string error;
  std::atomic<bool> quit{false};
  WebServer web(session.library(), relay, activity, quit);
  const bool started =
      service.start(pipe, &error) && (!options.web || web.start(options.page, &error));
  const int code = started ? kExitOk : kExitFailure;
  if (!started) complain("kestrabar: companion: " + error + "\n");
  if (code == kExitOk) {
    say("companion : serving " + pipe + "\n");
    if (options.web) say("companion : page " + web.url() + "\n");
    while (!interrupted() && !quit) {
      takeNews(session, activity, options.write_times);
      std::this_thread::sleep_for(kPollPeriod);
    }
    say("companion : quitting: every device gets the stop, then the games get the pipe back\n");
  }
  // The devices first: each gets the stop and its link is closed. Only then
  // do the pipes close, so a game that goes back to Bluetooth finds them
  // free.
  web.stop();
  if (session.library().ext().Shutdown != nullptr) {
    session.library().ext().Shutdown();
  } else {
    api.RumbleChannel(0, 0.0f, kvr::kChannelGlobal);
  }
  // The stops the devices just got, once the monitor has taken them.
  for (int quiet = 0; quiet < kFinalQuietPolls && session.simulating(); ++quiet) {
    std::this_thread::sleep_for(kPollPeriod);
    if (takeNews(session, activity, options.write_times)) quiet = 0;
  }
  service.stop();
  say("companion : stopped\n");
  return code;
}

}  // namespace

Command companionCommand() {
  return {"companion",
          "companion [--web PORT | --no-web] [--address ADDR] [--channels-file FILE]",
          "hold the devices for every game and show them on a local web page",
          "Loads the library and keeps the devices itself, serves the companion pipe\n"
          "(KestrabarVR_SoftwarePipe; with --simulate, the --pipe name or this run's own)\n"
          "for the games, and relays each game's kicks and rumbles to the devices. Games\n"
          "hand their devices over within 5 s of its start and take them back when it\n"
          "quits (Ctrl-C, SIGTERM or the page's Quit button).\n"
          "The page shows the state, the devices with battery and channel, test\n"
          "buttons, the games and their commands, the last 10 s of each device and the\n"
          "events. Open the URL it prints: it holds the page's secret token.\n"
          "  --web PORT            the page's port (default 0: a free port)\n"
          "  --no-web              no page\n"
          "  --address ADDR        where the page listens (default 127.0.0.1, this machine only)\n"
          "  --channels-file FILE  where the page's Save writes the assignment (a Channels.txt)\n"
          "  --write-times         on the simulator, each write a device received is shown with\n"
          "                        the steady clock's time of it, in ns (for measurements)\n",
          0,
          0,
          {{"--web", true},
           {"--no-web", false},
           {"--address", true},
           {"--channels-file", true},
           {"--write-times", false}},
          [](const Invocation& call) -> Runner {
            CompanionOptions options;
            options.web = !call.has("--no-web");
            options.write_times = call.has("--write-times");
            if (call.has("--web")) {
              options.page.port =
                  static_cast<int>(parseInteger(call.value("--web"), 0, 65535, "--web"));
            }
            options.page.address = call.value("--address", "127.0.0.1");
            if (options.page.address.empty()) throw UsageError("--address needs an address");
            options.page.channels_file = call.value("--channels-file");
            return [options](Session& session) { return runCompanion(session, options); };
          },
          false,
          -1,
          true,
          true,
          true};
}

}  // namespace kestrabar
