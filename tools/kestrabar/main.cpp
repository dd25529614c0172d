// kestrabar: a command-line host for the KestrabarVR library. It loads a
// library build at run time, as a game does, and drives it: devices and
// channels, kicks, rumbles, shots, firmware, and a demo on the simulator.
#include <cstdlib>
#include <string>

#include "cli.h"
#include "session.h"

namespace kestrabar {
namespace {

int usageFailure(const CommandLine& line, const UsageError& error) {
  const Command* command = line.command;
  complain("kestrabar: " + error.text() + "\n" +
           (command != nullptr ? std::string("Usage: kestrabar ") + command->usage + "\n" +
                                     "Try 'kestrabar " + command->name + " --help'.\n"
                               : std::string("Try 'kestrabar --help'.\n")));
  return kExitUsage;
}

int run(int argc, char** argv) {
  CommandLine line;
  try {
    parseCommandLine(argc, argv, line);
  } catch (const UsageError& error) {
    return usageFailure(line, error);
  }
  if (line.help) {
    say(line.command != nullptr ? commandHelp(*line.command) : toolHelp());
    return kExitOk;
  }

  Session session(line.global);
  if (!session.start()) return kExitFailure;
  int code = kExitOk;
  if (line.command->needs_devices && session.waitForDevices().empty() &&
      !session.companionHolds()) {
    complain("kestrabar: " + session.explainNoDevice() + "\n");
    code = kExitFailure;
  }
  if (code == kExitOk) code = line.runner(session);
  session.log().finish();
  return code;
}

}  // namespace
}  // namespace kestrabar

int main(int argc, char** argv) {
  const int code = kestrabar::run(argc, argv);
  kestrabar::flushOutput();
  // The library's worker threads are detached and never stop; leave without
  // running static destructors under their feet.
  std::_Exit(code);
}
