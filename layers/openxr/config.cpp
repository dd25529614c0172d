/*
 * Turns a JSON settings document into the Config for one application, and a haptic pulse into a
 * library Command. loadConfig reads the file and passes its text to parseConfig, where JsonCpp
 * builds a tree that readDocument and readSettings check key by key. A bad value is thrown as
 * BadValue from wherever it is found and becomes one error text in parseConfig, so the caller gets
 * either a fully checked Config or the defaults. mapVibration is separate: it works from a
 * Settings already read.
 */
#include "config.h"

#include <json/json.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace kvr_xr {

namespace {

struct ChannelNameEntry {
  const char* name;
  int id;
};

// Searched in both directions, first match wins, so names and ids must each stay unique for
// channelName and channelByName to undo each other.
const ChannelNameEntry kChannelNames[] = {
    {"all", 0},     {"rifle", 1}, {"rifleButt", 2}, {"rifleBolt", 3},     {"pistol1", 4},
    {"pistol2", 5}, {"other", 6}, {"vest", 7},      {"none", kNoChannel},
};

// A problem in the document: the key path and what is wrong.
struct BadValue {
  std::string text;
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A value as the file spells it, on one line: "rifel", 9, [1, 2].
std::string shown(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, value);
  constexpr size_t kMaxShown = 60;
  // A longer value keeps its first 60 bytes plus three dots, so a large object cannot flood the
  // log line.
  if (text.size() > kMaxShown) text = text.substr(0, kMaxShown) + "...";
  return text;
}

// "where: VALUE is not WHAT (VALID)": the key, the bad value, the valid ones.
BadValue badValue(const std::string& where, const Json::Value& value, const char* what,
                  const std::string& valid) {
  // An empty key path means the document's root: the text 5 gives "the file: 5 is not an object
  // ({...})".
  return BadValue{(where.empty() ? std::string("the file") : where) + ": " + shown(value) +
                  " is not " + what + " (" + valid + ")"};
}

// Channel names in the order a user thinks of them; the six assignable ones
// first (the only ones of a channel order).
const char kAssignableChannels[] = "rifleButt, rifleBolt, pistol1, pistol2, other, vest";

// Accepts a name or a number from `low` to 7. With low 0 every name passes, "none" included; with
// low 2, "rifle" (1) and "none" (-1) are refused. The number -1 is refused either way, so no
// channel can be asked for only by name.
int readChannel(const Json::Value& value, const std::string& where, int low) {
  int channel = kNoChannel;
  if (value.isString() && channelByName(value.asString(), &channel) &&
      (channel >= low || (low == 0 && channel == kNoChannel))) {
    return channel;
  }
  if (value.isInt() && value.asInt() >= low && value.asInt() <= 7) return value.asInt();
  throw badValue(
      where, value, "a channel",
      low == 0 ? std::string(kAssignableChannels) + ", rifle, all, none" : kAssignableChannels);
}

bool readBool(const Json::Value& value, const std::string& where) {
  if (!value.isBool()) throw badValue(where, value, "a truth value", "true, false");
  return value.asBool();
}

double readNumber(const Json::Value& value, const std::string& where, double low, double high) {
  // The type test must come first, since asDouble fails on an array or object and turns null into
  // 0. Both bounds are themselves valid.
  if (!value.isNumeric() || value.isBool() || value.asDouble() < low || value.asDouble() > high) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    throw badValue(where, value, "a number in range", range);
  }
  return value.asDouble();
}

const char kEntryKeys[] = "enabled, channels, kick_max_ms, kick_threshold, hold_pulses";
const char kTopKeys[] =
    "enabled, channels, kick_max_ms, kick_threshold, hold_pulses, channel_order, log, "
    "applications";

// The keys an application entry may hold, also at the top level.
void readSettings(const Json::Value& object, const std::string& where, bool top,
                  Settings* settings) {
  if (!object.isObject()) throw badValue(where, object, "an object", "{...}");
  const std::string prefix = where.empty() ? "" : where + ".";
  // Only keys that are present overwrite `settings`; the rest keep what the caller put there,
  // which is how entries inherit. The same holds for a single hand under "channels".
  for (const std::string& key : object.getMemberNames()) {
    const Json::Value& value = object[key];
    const std::string at = prefix + key;
    if (key == "enabled") {
      settings->enabled = readBool(value, at);
    } else if (key == "channels") {
      if (!value.isObject())
        throw badValue(at, value, "an object", "{\"left\": ..., \"right\": ...}");
      for (const std::string& hand : value.getMemberNames()) {
        if (hand != "left" && hand != "right") {
          std::string text = at;
          throw BadValue{text.append(": \"").append(hand).append("\" is not a hand (left, right)")};
        }
        std::string where = at;
        settings->channel[hand == "left" ? kLeft : kRight] =
            readChannel(value[hand], where.append(".").append(hand), 0);
      }
    } else if (key == "kick_threshold") {
      settings->kick_threshold = readNumber(value, at, 0, 1);
    } else if (key == "kick_max_ms") {
      // The cast drops fractions: 60.9 becomes 60.
      settings->kick_max_ms = static_cast<int64_t>(readNumber(value, at, 0, 10000));
    } else if (key == "hold_pulses") {
      settings->hold_pulses = readBool(value, at);
    } else if (!top || (key != "channel_order" && key != "log" && key != "applications")) {
      // At the top level these three keys pass unread here and are handled by readDocument; inside
      // an application entry they are errors.
      throw BadValue{at + ": not a key (" + (top ? kTopKeys : kEntryKeys) + ")"};
    }
  }
}

// The top-level settings must be read before "applications", because each entry starts from a copy
// of them.
void readDocument(const Json::Value& root, const std::string& application, Config* config) {
  readSettings(root, "", true, &config->settings);
  if (root.isMember("log")) config->log = readBool(root["log"], "log");
  if (root.isMember("channel_order")) {
    const Json::Value& order = root["channel_order"];
    if (!order.isArray() || order.size() != 6) {
      throw badValue("channel_order", order, "a list of six channels", kAssignableChannels);
    }
    for (Json::ArrayIndex i = 0; i < 6; ++i) {
      config->channel_order[i] =
          readChannel(order[i], "channel_order[" + std::to_string(i) + "]", 2);
    }
  }
  if (root.isMember("applications")) {
    const Json::Value& applications = root["applications"];
    if (!applications.isObject()) {
      throw badValue("applications", applications, "an object", "{\"Application name\": {...}}");
    }
    // Every entry is checked, so a mistake shows whichever game runs.
    const Settings top = config->settings;
    for (const std::string& name : applications.getMemberNames()) {
      // A fresh copy for each entry keeps one game's values out of the next. With kick_max_ms 100
      // at the top and an entry holding only hold_pulses, that game gets both.
      Settings settings = top;
      readSettings(applications[name], "applications." + name, false, &settings);
      // The match is exact, including case. An entry's "enabled" replaces the top one, so a file
      // can switch the layer off in general and on for one game.
      if (name == application) {
        config->settings = settings;
        config->application_override = true;
      }
    }
  }
}

}  // namespace

const char* channelName(int channel) {
  for (const ChannelNameEntry& entry : kChannelNames) {
    if (entry.id == channel) return entry.name;
  }
  return "none";
}

// Leaves `*channel` untouched when the name is unknown.
bool channelByName(const std::string& name, int* channel) {
  for (const ChannelNameEntry& entry : kChannelNames) {
    if (name == entry.name) {
      *channel = entry.id;
      return true;
    }
  }
  return false;
}

bool parseConfig(const std::string& text, const std::string& application, Config* config,
                 std::string* error) {
  *config = Config();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string why;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &why)) {
    // JsonCpp's text spans lines; the log keeps one.
    for (char& c : why) {
      if (c == '\n') c = ' ';
    }
    while (!why.empty() && why.back() == ' ') why.pop_back();
    *error = "not JSON: " + why;
    return false;
  }
  // readDocument may already have filled part of `config` when it throws, hence the second reset
  // in the handler.
  try {
    readDocument(root, application, config);
  } catch (const BadValue& bad) {
    *config = Config();
    *error = bad.text;
    return false;
  }
  return true;
}

std::string configPath() {
  // A path chosen here wins even if no such file exists; loadConfig then returns the defaults
  // without an error.
  std::string chosen = environment(kConfigEnvironment);
  if (!chosen.empty()) return chosen;
#if defined(_WIN32)
  const std::string appdata = environment("APPDATA");
  return appdata.empty() ? "" : appdata + "\\KestrabarVR\\openxr.json";
#else
  const std::string xdg = environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME is used.
  if (!xdg.empty() && xdg[0] == '/') return xdg + "/kestrabarvr/openxr.json";
  const std::string home = environment("HOME");
  return home.empty() ? "" : home + "/.config/kestrabarvr/openxr.json";
#endif
}

// "/a/b.json" gives "/a/openxr.log"; a bare "b.json" gives "openxr.log" in the working directory.
std::string logPathFor(const std::string& config_path) {
  const size_t slash = config_path.find_last_of("/\\");
  if (slash == std::string::npos) return config_path.empty() ? "" : "openxr.log";
  return config_path.substr(0, slash + 1) + "openxr.log";
}

Config loadConfig(const std::string& path, const std::string& application, std::string* error) {
  Config config;
  error->clear();
  if (path.empty()) return config;
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened counts as missing, so `error` stays empty.
  if (!file) return config;
  // A configuration is a few hundred bytes; anything past 1 MiB is not one.
  constexpr std::streamsize kMaxBytes = 1 << 20;
  // The one extra byte tells a file of exactly 1 MiB, which is accepted, from a longer one.
  std::string text(static_cast<size_t>(kMaxBytes) + 1, '\0');
  file.read(text.data(), kMaxBytes + 1);
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > static_cast<size_t>(kMaxBytes)) {
    *error = "larger than 1 MiB";
  } else if (parseConfig(text, application, &config, error)) {
    return config;
  }
  *error = path + ": " + *error + "; using the defaults";
  return Config();
}

Command mapVibration(const Settings& settings, int64_t duration_ns, float amplitude) {
  Command command;
  if (!(amplitude >= 0.0f)) amplitude = 0.0f;  // NaN too
  if (amplitude > 1.0f) amplitude = 1.0f;
  // An amplitude equal to the threshold still passes, so with the default 0 even a silent pulse
  // yields a command, with power 0.
  if (amplitude < settings.kick_threshold) return command;
  // Rounds to nearest: 0.5 gives 127.5 and so 128.
  command.power = static_cast<uint8_t>(std::lround(amplitude * 255.0f));
  // readSettings caps kick_max_ms at 10000, so the product stays far inside 64 bits and below
  // kInfiniteDuration.
  if (duration_ns <= settings.kick_max_ms * 1000000) {
    // XR_MIN_HAPTIC_DURATION (-1) and every other short pulse.
    command.kind = Command::kKick;
  } else if (duration_ns == kInfiniteDuration) {
    // `seconds` stays 0, by which the layer recognises a rumble it must stop when the session
    // ends.
    command.kind = Command::kRumble;
  } else {
    command.kind = Command::kRumble;
    // The duration exceeds a limit of at least 0 here, so `seconds` is above 0 and cannot be
    // mistaken for an endless rumble.
    command.seconds = static_cast<float>(static_cast<double>(duration_ns) / 1e9);
  }
  return command;
}

}  // namespace kvr_xr
