// The layer's settings: one JSON file with defaults and per-application
// overrides, and the mapping of one haptic pulse to a library command.
// Shared by the layer and by `kestrabar xr status`, which shows what the
// layer would do for an application.
#pragma once

#include <cstdint>
#include <string>

namespace kvr_xr {

// The layer's name, as its manifest and the loader know it.
constexpr const char* kLayerName = "XR_APILAYER_KESTRABAR_haptics";
// Set to anything, the loader skips the layer (its manifest's
// disable_environment).
constexpr const char* kDisableEnvironment = "DISABLE_XR_APILAYER_KESTRABAR_HAPTICS";
constexpr const char* kConfigEnvironment = "KESTRABAR_XR_CONFIG";
constexpr const char* kLibraryEnvironment = "KESTRABAR_XR_LIBRARY";

// Channel ids of the library's command exports; kNoChannel sends nothing.
constexpr int kNoChannel = -1;
constexpr int kChannelRifle = 1;
constexpr int kChannelPistol2 = 5;

enum Hand { kLeft = 0, kRight = 1, kHands = 2 };

// XR_INFINITE_DURATION, without the OpenXR headers.
constexpr int64_t kInfiniteDuration = 0x7fffffffffffffffLL;

// What applies to one application.
struct Settings {
  bool enabled = true;
  int channel[kHands] = {kChannelPistol2, kChannelRifle};  // left, right
  double kick_threshold = 0.0;  // pulses of a lower amplitude reach only the controller
  int64_t kick_max_ms = 60;     // pulses up to this long are kicks
  bool hold_pulses = false;     // true: the controller does not vibrate
};

// The whole file as read, for one application name.
struct Config {
  Settings settings;
  int channel_order[6] = {2, 3, 4, 5, 6, 7};  // for the library's initialisation
  bool log = true;                            // the log file next to the configuration
  bool application_override = false;          // the file has an entry for the application
};

// Reads `text` for `application`. On a bad document returns false with
// `error` set and `config` at the defaults.
bool parseConfig(const std::string& text, const std::string& application, Config* config,
                 std::string* error);

// Where the configuration is: KESTRABAR_XR_CONFIG, else the user's
// configuration folder. Empty when neither is known.
std::string configPath();
// The layer's log file, beside the configuration ("" for none).
std::string logPathFor(const std::string& config_path);

// Reads the configuration file for `application`: defaults when the file is
// missing; on a bad file the defaults and `error`, one line for the log.
Config loadConfig(const std::string& path, const std::string& application, std::string* error);

// Channel names as the file and the tool spell them: all, rifle, rifleButt,
// rifleBolt, pistol1, pistol2, other, vest, none.
const char* channelName(int channel);
// An id 0..7 or kNoChannel for a name; false for an unknown name.
bool channelByName(const std::string& name, int* channel);

// One library command for a pulse.
struct Command {
  enum Kind { kNone, kKick, kRumble } kind = kNone;
  uint8_t power = 0;
  float seconds = 0;  // rumble length; 0: until stopped
};

// The command for a vibration of `duration_ns` (XR_MIN_HAPTIC_DURATION,
// XR_INFINITE_DURATION or a length) and `amplitude` (0..1).
Command mapVibration(const Settings& settings, int64_t duration_ns, float amplitude);

}  // namespace kvr_xr
