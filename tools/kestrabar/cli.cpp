/*
 * Turns the program's arguments into a CommandLine ready to run, and throws UsageError at the
 * first thing it cannot accept. parseCommandLine walks the words once: options go to readOption,
 * the first plain word other than help picks the subcommand, and later ones become its arguments.
 * It then checks the argument count, settles the simulator default and lets the subcommand's
 * prepare build the runner. Global options may stand anywhere, but a subcommand's own options are
 * known only after its name.
 */
#include "cli.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/channel_model.h"

namespace kestrabar {

bool Invocation::has(const std::string& name) const {
  for (const auto& option : options) {
    if (option.first == name) return true;
  }
  return false;
}

std::string Invocation::value(const std::string& name, const std::string& fallback) const {
  std::string found = fallback;
  for (const auto& option : options) {
    // No break here, so the last of several wins: "--n 1 --n 2" gives "2". The fallback is
    // returned only when the option is absent.
    if (option.first == name) found = option.second;
  }
  return found;
}

long parseInteger(const std::string& text, long low, long high, const std::string& what) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test, because end then points at the terminator and looks like a full
  // parse. Other text without a number leaves end at its start and fails on *end.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw UsageError(what + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

double parseNumber(const std::string& text, double low, double high, const std::string& what) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also reads "nan" and "inf". A NaN compares false with both limits, so only isfinite
  // stops it.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low ||
      value > high) {
    char range[96];
    std::snprintf(range, sizeof range, " must be a number from %g to %g, not '", low, high);
    // The user's text is joined on outside the fixed buffer, so its length does not matter there.
    throw UsageError(what + range + text + "'");
  }
  return value;
}

uint8_t parsePower(const std::string& text, const std::string& what) {
  // The limits 0 to 255 make the cast to uint8_t lossless.
  return static_cast<uint8_t>(parseInteger(text, 0, 255, what));
}

float parseSeconds(const std::string& text) {
  return static_cast<float>(parseNumber(text, 0, 3600, "SECONDS"));
}

namespace {

bool equalsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char can hold, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// One of the six by key, or its id when it is a single digit from `low` to 7.
int listChannelOrDigit(const std::string& text, char low) {
  for (const kvr::AssignableChannel& channel : kvr::kAssignable) {
    if (equalsIgnoringCase(text, channel.key)) return channel.id;
  }
  // `low` separates the two callers: "1" gives 1 when it is '0' and -1 when it is '2'.
  if (text.size() == 1 && text[0] >= low && text[0] <= '7') return text[0] - '0';
  return -1;
}

// A pipe name goes onto the companion's command line: plain characters only.
std::string parsePipeName(const std::string& text) {
  bool plain = !text.empty() && text.size() <= 100;
  for (char c : text) {
    plain =
        plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
  }
  if (!plain) {
    throw UsageError("--pipe takes 1 to 100 letters, digits, '_', '-' or '.', not '" + text + "'");
  }
  return text;
}

// The options every subcommand takes; the last one given wins.
struct GlobalOption {
  OptionSpec definition;
  // A plain function pointer is enough because the lambdas in the table capture nothing. It may
  // throw UsageError for a bad value.
  void (*apply)(GlobalOptions& global, const std::string& value);
};

const GlobalOption kGlobalOptions[] = {
    {{"--library", true}, [](GlobalOptions& g, const std::string& v) { g.library = v; }},
    {{"--simulate", true},
     [](GlobalOptions& g, const std::string& v) {
       g.simulate = static_cast<int>(parseInteger(v, 1, kMaxSimulated, "--simulate"));
     }},
    {{"--time-scale", true},
     [](GlobalOptions& g, const std::string& v) {
       // The lower limit of 1 means a given scale is above 0, which parseCommandLine relies on to
       // see that the option was used.
       g.time_scale = parseNumber(v, 1, 1000, "--time-scale");
     }},
    {{"--pipe", true}, [](GlobalOptions& g, const std::string& v) { g.pipe = parsePipeName(v); }},
    {{"--wait", true},
     [](GlobalOptions& g, const std::string& v) {
       g.wait_s = parseNumber(v, 0.1, 3600, "--wait");
     }},
    {{"--pistol", false}, [](GlobalOptions& g, const std::string&) { g.pistol = true; }},
    {{"--log", true}, [](GlobalOptions& g, const std::string& v) { g.log_file = v; }},
    {{"--verbose", false}, [](GlobalOptions& g, const std::string&) { g.verbose = true; }},
};

bool isOptionWord(const std::string& word) {
  // "-1" is a (bad) number, not an option.
  return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// Reads one option word (and its value) into `line`; returns the index of
// the last word it used.
int readOption(int argc, char** argv, int i, CommandLine& line) {
  const std::string word = argv[i];
  std::string name = word;
  std::string value;
  // Only the first '=' splits the word: "--log=a=b" gives the name "--log" and the value "a=b".
  const size_t equals = word.find('=');
  const bool inline_value = equals != std::string::npos;
  if (inline_value) {
    name = word.substr(0, equals);
    value = word.substr(equals + 1);
  }
  const OptionSpec* known = nullptr;
  const GlobalOption* global = nullptr;
  for (const GlobalOption& option : kGlobalOptions) {
    if (name == option.definition.name) global = &option;
  }
  if (global != nullptr) known = &global->definition;
  // Global names are looked up first, so one hides a subcommand option of the same name.
  if (known == nullptr && line.command != nullptr) {
    for (const OptionSpec& option : line.command->options) {
      if (name == option.name) known = &option;
    }
  }
  if (known == nullptr) {
    throw UsageError("unknown option '" + name + "'" +
                     (line.command != nullptr ? std::string(" for ") + line.command->name : ""));
  }
  // "--log=" counts as having a value, an empty one. Without '=' the next word is taken whatever
  // it looks like, so "--log --verbose" logs to a file named "--verbose".
  if (known->takes_value && !inline_value) {
    if (i + 1 >= argc) throw UsageError("option " + name + " needs a value");
    value = argv[++i];
  } else if (!known->takes_value && inline_value) {
    throw UsageError("option " + name + " takes no value");
  }
  if (global != nullptr) {
    global->apply(line.global, value);
  } else {
    // Stored with its dashes, the form has() and value() must be asked for.
    line.call.options.emplace_back(name, value);
  }
  return i;
}

}  // namespace

int parseCommandChannel(const std::string& text) {
  // These two names are handled here and not in the shared helper, so parseListChannel does not
  // accept them.
  if (equalsIgnoringCase(text, "all")) return kvr::kChannelGlobal;
  if (equalsIgnoringCase(text, "rifle")) return kvr::kChannelRifle;
  const int id = listChannelOrDigit(text, '0');
  if (id >= 0) return id;
  throw UsageError("unknown channel '" + text +
                   "': use all, rifle, rifleButt, rifleBolt, pistol1, pistol2, other, vest, or "
                   "an id 0 to 7");
}

int parseListChannel(const std::string& text) {
  // Starting at '2' turns away the ids 0 and 1, which parseCommandChannel accepts.
  const int id = listChannelOrDigit(text, '2');
  if (id >= 0) return id;
  throw UsageError("unknown channel '" + text +
                   "': use rifleButt, rifleBolt, pistol1, pistol2, other, vest, or an id 2 to 7");
}

void parseCommandLine(int argc, char** argv, CommandLine& line) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      // Parsing goes on after this, so a bad word later in the line still throws.
      line.help = true;
    } else if (isOptionWord(word)) {
      i = readOption(argc, argv, i, line);
    } else if (line.command != nullptr) {
      // Tested before the word "help", which after a subcommand is therefore an ordinary argument.
      line.call.args.push_back(word);
    } else if (word == "help") {
      line.help = true;
    } else {
      for (const Command& candidate : commandTable()) {
        // Keeps a pointer into the table, so the table must outlive the CommandLine.
        if (word == candidate.name) line.command = &candidate;
      }
      if (line.command == nullptr) throw UsageError("unknown subcommand '" + word + "'");
    }
  }
  // Leaves before the checks and prepare: the runner is not set and command may be null, so a
  // caller has to look at help first.
  if (line.help) return;
  const Command* command = line.command;
  if (command == nullptr) throw UsageError("no subcommand given");
  const size_t count = line.call.args.size();
  if (count < command->min_args || count > command->max_args) {
    throw UsageError(std::string(count < command->min_args ? "too few" : "too many") +
                     " arguments for " + command->name);
  }
  GlobalOptions& global = line.global;
  // A negative simulate means the option was not given. This must come before the default is
  // filled in below, so that it judges what the user typed.
  if (global.simulate < 0 && (!global.pipe.empty() || global.time_scale > 0) &&
      global.library.empty()) {
    throw UsageError("--pipe and --time-scale need the simulator (--simulate N)");
  }
  // Applies only when the user chose neither a simulator nor a library.
  if (global.simulate < 0 && global.library.empty()) global.simulate = command->default_simulate;
  // Comes last, so prepare can count on an argument count between min_args and max_args.
  line.runner = command->prepare(line.call);
}

}  // namespace kestrabar
