// The help texts: the tool's, built from the command table, and each
// subcommand's, from its own table entry.
#include <cctype>
#include <cstdio>

#include "cli.h"
#include "commands/commands.h"

namespace kestrabar {

namespace {

// Shared by toolHelp and commandHelp. It ends with a newline but does not start with one, so each
// caller adds the blank line before it.
const char* const kGlobalHelp =
    "Global options (before or after the subcommand):\n"
    "  --library PATH     the library build to load (default: the product library\n"
    "                     next to the tool, or the simulator build with --simulate)\n"
    "  --simulate N       load the simulator build and add N simulated devices (1 to 16),\n"
    "                     \"KestrabarVR 0001\" ..., with battery levels and firmware 1.4.2\n"
    "  --time-scale X     simulator only: library time runs X times faster (default 20)\n"
    "  --pipe NAME        simulator only: the companion pipe to look for (default: one\n"
    "                     of this run's own)\n"
    "  --wait SECONDS     how long to wait for discovery, in library time (default 15)\n"
    "  --pistol           initialise with InitPistol (default InitRifle)\n"
    "  --log FILE         write the library's log to FILE (default: hidden)\n"
    "  --verbose          show the library's log on standard error\n"
    "  --help             help for the tool or for a subcommand\n";

}  // namespace

// The table is built on the first call and the same vector is returned from then on, which avoids
// depending on the initialisation order of other source files. Its order is the order of the help,
// and the companion entry exists only in builds that define KESTRABAR_COMPANION, so the help never
// offers it elsewhere.
const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = {
    statusCommand(),
    kickCommand(),
    rumbleCommand(),
    shotCommand(),
    testCommand(),
    assignCommand(),
    addCommand(),
    removeCommand(),
    firmwareCommand(),
    watchCommand(),
    demoCommand(),
    xrCommand(),
#if defined(KESTRABAR_COMPANION)
    companionCommand(),
#endif
  };
  return table;
}

std::string toolHelp() {
  std::string text =
      "kestrabar: a host for the KestrabarVR library, loaded at run time as a game loads it.\n\n"
      "Usage: kestrabar [OPTIONS] SUBCOMMAND [ARGUMENTS]\n\nSubcommands:\n";
  // Each command takes two lines, the usage indented by two spaces and the summary by six, so a
  // new table entry shows up here without further edits.
  for (const Command& command : commandTable()) {
    text += std::string("  ") + command.usage + "\n      " + command.summary + "\n";
  }
  text += "\n";
  text += kGlobalHelp;
  text +=
      "\nExamples:\n  kestrabar demo --simulate 3\n  kestrabar --simulate 2 status\n"
      "  kestrabar kick 200 --channel rifle\n  kestrabar rumble 150 1.5 --channel pistol1\n"
      "\n'kestrabar SUBCOMMAND --help' explains one subcommand. Exit codes: 0 done,\n"
      "1 the library or the devices could not do it, 2 bad arguments, 130 or 143\n"
      "interrupted by Ctrl-C or SIGTERM (after a rumble stop to every device).\n";
  return text;
}

std::string commandHelp(const Command& command) {
  // A copy, so that capitalising the first letter leaves the table's entry as toolHelp prints it.
  std::string summary = command.summary;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  // The full stop is added here, so summaries in the table should not end with one.
  return std::string("Usage: kestrabar ") + command.usage + "\n\n" + summary + ".\n" +
         command.details + "\n" + kGlobalHelp;
}

}  // namespace kestrabar
