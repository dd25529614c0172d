// The command line: options, the table of subcommands, and the checks of
// argument values. Each subcommand checks its own arguments when the line is
// read, before the library is loaded, so a typo costs nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "session.h"

namespace kestrabar {

// What one subcommand was given: positional arguments and its own options.
struct Invocation {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> options;  // --name value, in order

  bool has(const std::string& name) const;
  // The last value given for `name`, or `fallback`.
  std::string value(const std::string& name, const std::string& fallback = "") const;
};

struct OptionSpec {
  const char* name;
  bool takes_value;
};

// A bad command line: exit code 2 with this text.
class UsageError {
 public:
  explicit UsageError(std::string text) : m_text(std::move(text)) {}
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

// The body of a subcommand, with its arguments already checked and parsed.
using Runner = std::function<int(Session&)>;

struct Command {
  const char* name;
  const char* usage;
  const char* summary;
  std::string details;  // the help text after the summary
  size_t min_args;
  size_t max_args;
  std::vector<OptionSpec> options;
  // Checks the arguments (throws UsageError) and returns the body.
  std::function<Runner(const Invocation&)> prepare;
  // Waits for discovery first and fails when no device was found.
  bool needs_devices = true;
  // Simulated devices to use when neither --simulate nor --library is given;
  // -1: the product library.
  int default_simulate = -1;
  // Loads and initialises a library first (false: the body runs alone).
  bool uses_library = true;
  // Serves the companion pipe: on the simulator its library looks for the
  // standard pipe name unless --pipe names another.
  bool serves_pipe = false;
  // Stops the devices itself when interrupted (the tool's own stop is left out).
  bool stops_devices_itself = false;
};

// Every subcommand, in the order of the help text.
const std::vector<Command>& commandTable();

struct CommandLine {
  GlobalOptions global;
  const Command* command = nullptr;  // null with `help` for the tool's own help
  Invocation call;
  Runner runner;
  bool help = false;
};

// Reads the whole command line; throws UsageError. `line.command` is set as
// soon as the subcommand is known, also when a later word is refused.
void parseCommandLine(int argc, char** argv, CommandLine& line);

// Help texts.
std::string toolHelp();
std::string commandHelp(const Command& command);

// Argument values; each throws UsageError naming `what`.
long parseInteger(const std::string& text, long low, long high, const std::string& what);
double parseNumber(const std::string& text, double low, double high, const std::string& what);
uint8_t parsePower(const std::string& text, const std::string& what = "POWER");
float parseSeconds(const std::string& text);
// A channel of the command exports: all (0), rifle (1) or one of the six.
int parseCommandChannel(const std::string& text);
// A channel with a list of its own: one of the six.
int parseListChannel(const std::string& text);

}  // namespace kestrabar
