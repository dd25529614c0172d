// xr status: what the OpenXR layer would do, without loading any library:
// whether its manifest is installed where the OpenXR loader looks, whether
// it is switched off, and which mapping applies to an application. xr try
// (xr_try.cpp) runs it.
#include "commands/xr.h"

#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/commands.h"
#include "config.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kestrabar {

namespace {

namespace fs = std::filesystem;

using Manifest = LayerManifest;

// An unset variable and one set to an empty string both give "", so callers cannot tell them apart
// and treat both as not set.
std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Reads one manifest; true when it is the layer's.
bool readManifest(const fs::path& path, Manifest* manifest) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  Json::Value root;
  // The stream, the parse and the root's type are checked before any member is read, because
  // JsonCpp's operator[] with a key needs an object or null value.
  if (!file || !parseJson(text.str(), &root) || !root.isObject()) return false;
  const Json::Value& layer = root["api_layer"];
  if (!layer.isObject() || layer["name"].asString() != kvr_xr::kLayerName) return false;
  manifest->path = path.string();
  manifest->library = layer["library_path"].asString();
  const fs::path library(manifest->library);
  // An absolute path is taken as written, and one with a separator is relative to the manifest's
  // own folder: ../lib/x.so in /etc/xdg/openxr/1/api_layers/implicit.d becomes
  // /etc/xdg/openxr/1/api_layers/lib/x.so. A bare file name leaves resolved empty, which tells
  // runXrStatus that there is no path to check.
  if (library.is_absolute()) {
    manifest->resolved = library.string();
  } else if (manifest->library.find_first_of("/\\") != std::string::npos) {
    manifest->resolved = (path.parent_path() / library).lexically_normal().string();
  }
  return true;
}

#if defined(_WIN32)

// The loader's implicit layers: values of this key, each a manifest path with
// a DWORD, 0 for enabled.
std::vector<Manifest> manifestsWhereTheLoaderLooks() {
  std::vector<Manifest> found;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, "Software\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
      // A root without this key just adds nothing; the other root is still read.
      continue;
    }
    for (DWORD index = 0;; ++index) {
      char name[1024];
      // RegEnumValueA overwrites both sizes with the lengths it returned, so they must be set to
      // the full buffer sizes again for each value.
      DWORD name_length = sizeof name;
      DWORD type = 0, value = 1, value_size = sizeof value;
      if (RegEnumValueA(key, index, name, &name_length, nullptr, &type,
                        reinterpret_cast<BYTE*>(&value), &value_size) != ERROR_SUCCESS) {
        break;
      }
      Manifest manifest;
      // On return name_length leaves out the terminating null, so the string holds exactly the
      // value's name, which is the manifest's path.
      if (readManifest(fs::path(std::string(name, name_length)), &manifest)) {
        // A value of another type counts as disabled, even when its data is zero.
        manifest.enabled = type == REG_DWORD && value == 0;
        found.push_back(manifest);
      }
    }
    RegCloseKey(key);
  }
  return found;
}

#else

// Splits a colon-separated list, or the fallback when the list is empty, and appends the
// implicit-layer folder below each part. Empty parts are skipped: "/a::/b" adds
// /a/openxr/1/api_layers/implicit.d and the same below /b, and nothing for the gap.
void addFolders(std::vector<fs::path>* folders, const std::string& list, const char* fallback) {
  std::stringstream parts(list.empty() ? fallback : list);
  std::string part;
  while (std::getline(parts, part, ':')) {
    if (!part.empty()) folders->push_back(fs::path(part) / "openxr/1/api_layers/implicit.d");
  }
}

// The folders the OpenXR loader reads implicit layers from, in its order.
std::vector<Manifest> manifestsWhereTheLoaderLooks() {
  std::vector<fs::path> folders;
  addFolders(&folders, environmentValue("XDG_CONFIG_DIRS"), "/etc/xdg");
  addFolders(&folders, "/etc", "");
  addFolders(&folders, environmentValue("XDG_DATA_DIRS"), "/usr/local/share:/usr/share");
  const std::string data_home = environmentValue("XDG_DATA_HOME");
  const std::string home = environmentValue("HOME");
  // XDG_DATA_HOME replaces ~/.local/share rather than adding to it; with neither variable set, no
  // per-user folder is searched.
  if (!data_home.empty()) {
    addFolders(&folders, data_home, "");
  } else if (!home.empty()) {
    addFolders(&folders, home + "/.local/share", "");
  }
  std::vector<Manifest> found;
  for (const fs::path& folder : folders) {
    // With an error code the iterator of a folder that does not exist is simply empty; without one
    // it would throw, and most systems lack some of these folders.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
      Manifest manifest;
      // The extension is tested first, so other files are never opened. Manifests found here keep
      // the default enabled = true, since folders have no registry value to switch them off.
      if (entry.path().extension() == ".json" && readManifest(entry.path(), &manifest)) {
        found.push_back(manifest);
      }
    }
  }
  return found;
}

#endif

// Words the mapping as indented lines that follow the "For ..." heading of runXrStatus. A disabled
// entry returns early, because its channels and limits have no effect.
std::string describeSettings(const kvr_xr::Settings& settings) {
  if (!settings.enabled) return "switched off for it (\"enabled\": false)\n";
  char text[512];
  std::snprintf(text, sizeof text,
                "  left hand   -> %s\n  right hand  -> %s\n"
                "  pulses up to %lld ms are kicks of power amplitude x 255, longer ones timed "
                "rumbles,\n  endless ones rumbles until xrStopHapticFeedback\n",
                kvr_xr::channelName(settings.channel[kvr_xr::kLeft]),
                kvr_xr::channelName(settings.channel[kvr_xr::kRight]),
                static_cast<long long>(settings.kick_max_ms));
  std::string result = text;
  // At threshold 0 no amplitude lies below it, so the line is left out.
  if (settings.kick_threshold > 0) {
    std::snprintf(text, sizeof text, "  pulses below amplitude %g reach the controllers only\n",
                  settings.kick_threshold);
    result += text;
  }
  result += settings.hold_pulses ? "  the controllers do not vibrate (\"hold_pulses\": true)\n"
                                 : "  the controllers vibrate as well\n";
  return result;
}

// Gathers the whole report before printing it. A problem only clears `good` and the checks go on,
// so one run shows all of them and the exit code sums them up.
int runXrStatus(const std::string& application) {
  bool good = true;
  std::string text = std::string("OpenXR layer ") + kvr_xr::kLayerName + "\n";
  const std::vector<Manifest> manifests = findLayerManifests();
  if (manifests.empty()) {
    good = false;
#if defined(_WIN32)
    text +=
        "installed:     no (no manifest under HKLM\\Software\\Khronos\\OpenXR\\1\\ApiLayers\\"
        "Implicit; see docs/openxr.md)\n";
#else
    text +=
        "installed:     no (no manifest in an implicit.d folder of the OpenXR loader; "
        "cmake --install puts it into share/openxr/1/api_layers/implicit.d)\n";
#endif
  }
  // Each manifest found has to pass: a single one that is disabled or whose library is missing
  // makes the result a failure, even if another is fine.
  for (const Manifest& manifest : manifests) {
    text += "installed:     " + manifest.path +
            (manifest.enabled ? "" : " (disabled in the registry)") + "\n";
    std::string library = "               layer library " + manifest.library;
    if (!manifest.resolved.empty()) {
      std::error_code error;
      const bool exists = fs::is_regular_file(manifest.resolved, error);
      library += exists ? " (found)" : " (missing: " + manifest.resolved + ")";
      // Only a resolved path can fail this check. A bare library name is left to the system's
      // search, so it is reported without touching `good`.
      good = good && exists;
    } else {
      library += " (looked up by the system)";
    }
    text += library + "\n";
    good = good && manifest.enabled;
  }
  const bool switched_off = !environmentValue(kvr_xr::kDisableEnvironment).empty();
  text += std::string("switched off:  ") +
          (switched_off ? std::string("yes, ") + kvr_xr::kDisableEnvironment + " is set"
                        : std::string("no (") + kvr_xr::kDisableEnvironment + " is not set)") +
          "\n";
  const std::string path = kvr_xr::configPath();
  std::string error;
  // The configuration is loaded before the path is judged, since its log flag and settings are
  // printed below in every case, also when there is no file and the defaults apply.
  const kvr_xr::Config config = kvr_xr::loadConfig(path, application, &error);
  std::error_code exists_error;
  // The order matters: a load error is reported before the test for existence, so a bad file is
  // never shown as merely absent. Only the error counts as a failure; no known folder or no file
  // does not.
  if (path.empty()) {
    text += "configuration: none (no configuration folder known); the defaults apply\n";
  } else if (!error.empty()) {
    good = false;
    text += "configuration: BAD, " + error + "\n";
  } else if (!fs::exists(path, exists_error)) {
    text += "configuration: " + path + " (not there: the defaults apply)\n";
  } else {
    text += "configuration: " + path + "\n";
  }
  text += "log:           " + (config.log ? kvr_xr::logPathFor(path) : std::string("off")) + "\n";
  const std::string library = environmentValue(kvr_xr::kLibraryEnvironment);
  text += "library:       " +
          (library.empty() ? std::string("the product library beside the layer")
                           : library + " (" + kvr_xr::kLibraryEnvironment + ")") +
          "\n";
  text += "\nFor " +
          (application.empty() ? std::string("an application without an entry")
                               : "\"" + application + "\"") +
          (config.application_override ? " (its own entry)" : "") + ":\n" +
          (switched_off ? std::string("  nothing: the layer is switched off\n")
                        : describeSettings(config.settings));
  say(text);
  // switched_off stays out of `good` until here because it also replaces the mapping above. One
  // enabled manifest with its library found, no configuration file and no switch-off variable
  // gives kExitOk.
  return good && !switched_off ? kExitOk : kExitFailure;
}

}  // namespace

// Gives xr_try.cpp access to the platform's search, which itself has internal linkage in the
// unnamed namespace.
std::vector<LayerManifest> findLayerManifests() { return manifestsWhereTheLoaderLooks(); }

// Builds the command's description and the function that checks its arguments. That function
// throws UsageError for a bad call and otherwise returns a Runner, so wrong arguments are refused
// before any work starts.
Command xrCommand() {
  Command command{
      "xr",
      "xr status [APPLICATION] | xr try [--app NAME]",
      "the OpenXR layer: installed, switched on, its mapping; a try without a headset",
      "xr status [APPLICATION]\n"
      "  Shows whether the OpenXR layer XR_APILAYER_KESTRABAR_haptics is installed\n"
      "  where the OpenXR loader finds it, whether DISABLE_XR_APILAYER_KESTRABAR_HAPTICS\n"
      "  switches it off, which configuration file it reads (KESTRABAR_XR_CONFIG, else\n"
      "  the user's configuration folder) and what it does with the controller haptics\n"
      "  of APPLICATION (the application name a game gives OpenXR). Loads no library.\n"
      "  Exit code 1 when the layer is not installed, switched off or its configuration\n"
      "  is bad.\n"
      "xr try [--app NAME]\n"
      "  Plays a small OpenXR game named NAME (default \"kestrabar xr try\") through the\n"
      "  system's OpenXR loader, the installed layer and the SDK's headless runtime\n"
      "  (no headset): a session, a short pulse on the right hand and a longer one on\n"
      "  the left. Four simulated devices stand in for the real ones. Prints what each\n"
      "  device received, the layer's log lines of the run and whether the loader\n"
      "  loaded the layer. Exit code 1 when the layer was not loaded or no device\n"
      "  received anything.\n",
      1,
      2,
      {{"--app", true}},
      [](const Invocation& call) -> Runner {
        const std::string& subcommand = call.args[0];
        if (subcommand == "try") {
          if (call.args.size() > 1) {
            throw UsageError("xr try takes no argument: the application is --app NAME");
          }
          const std::string application = call.value("--app", "kestrabar xr try");
          // The name is captured by value: the runner is called after this function has returned,
          // when its locals are gone.
          return [application](Session&) { return runXrTry(application); };
        }
        if (subcommand != "status") {
          throw UsageError("unknown xr subcommand '" + subcommand + "': use xr status or xr try");
        }
        // The option table above serves both subcommands and so accepts --app for status too; it
        // has to be refused here or it would be silently ignored.
        if (call.has("--app")) throw UsageError("--app is for xr try; xr status takes APPLICATION");
        // Without an argument the name is "", which runXrStatus reports as an application without
        // an entry.
        const std::string application = call.args.size() > 1 ? call.args[1] : "";
        return [application](Session&) { return runXrStatus(application); };
      },
      false};
  // Both runners ignore their Session: status loads no library, and xr try loads the simulator
  // itself.
  command.uses_library = false;
  return command;
}

}  // namespace kestrabar
