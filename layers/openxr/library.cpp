#include "library.h"

#include <KestrabarVR_Ext.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "log_file.h"

namespace kvr_xr {

namespace {

// The exports the layer calls. The first three are needed; the extension
// set is used when the library has it.
struct Exports {
  decltype(&InitPersonalized) init = nullptr;
  decltype(&KickChannel) kick = nullptr;
  decltype(&RumbleChannel) rumble = nullptr;
  decltype(&KestrabarSetLogCallback) set_log_callback = nullptr;
  decltype(&KestrabarSetLogHandler) set_log_handler = nullptr;
  decltype(&KestrabarShutdown) shutdown = nullptr;
  decltype(&KestrabarVersion) version = nullptr;
  decltype(&KestrabarGetStatus) get_status = nullptr;
  decltype(&KestrabarGetHostCalls) get_host_calls = nullptr;
};

// Whose session the layer maps pulses through. The owner initialised the
// library itself; a guest found it initialised by the application.
enum class Role { kNone, kOwner, kGuest };

// Library state. g_exports is written once, under g_library_mutex, before
// any instance that uses it is published; the command path reads it after
// finding its instance under the layer's instance lock.
std::mutex g_library_mutex;
void* g_handle = nullptr;
bool g_load_failed = false;
Exports g_exports;
int g_users = 0;
Role g_role = Role::kNone;
// For an owner: the library's host-call counts right after its own calls,
// and whether the application made such calls in between them.
KestrabarHostCalls g_counts_after_own{};
bool g_have_counts = false;
bool g_application_initialised = false;
bool g_application_logs = false;
// Each of these is said once in the log.
bool g_said_guest = false;
bool g_said_taken_up = false;

// The library's log in the layer's file: info and above, line by line,
// through the handler of a library that has it; every line, as it comes,
// through the callback of an older one.
void libraryLogLine(void*, int32_t, const char* line) {
  writeLog((std::string(line) + "\n").c_str());
}

void libraryLog(void*, const char* text) { writeLog(text); }

bool canTakeLog() {
  return g_exports.set_log_handler != nullptr || g_exports.set_log_callback != nullptr;
}

void takeLog() {
  if (g_exports.set_log_handler != nullptr) {
    g_exports.set_log_handler(&libraryLogLine, nullptr, KESTRABAR_LOG_INFO);
  } else if (g_exports.set_log_callback != nullptr) {
    g_exports.set_log_callback(&libraryLog, nullptr);
  }
}

// Back to the library's own destination; the layer's function is never
// called again once this returns.
void giveLogBack() {
  if (g_exports.set_log_handler != nullptr) {
    g_exports.set_log_handler(nullptr, nullptr, KESTRABAR_LOG_INFO);
  } else if (g_exports.set_log_callback != nullptr) {
    g_exports.set_log_callback(nullptr, nullptr);
  }
}

#if defined(_WIN32)

std::string besideLayer(const char* file) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&besideLayer), &self)) {
    return "";
  }
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  std::string folder(path, length);
  const size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? "" : folder.substr(0, slash + 1) + file;
}

// The product DLL is taken from beside the layer only, never from the
// game's folder or PATH, where anyone could have put a DLL of that name.
void* openLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) *error = "LoadLibrary error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

// The library the application itself has loaded, if any, with a reference
// of the layer's own: the game's session is in that copy.
void* loadedLibrary(std::string* name) {
  for (const char* file : {"KestrabarVR_API_x64.dll", "KestrabarVR_API_x64_sim.dll"}) {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(0, file, &module)) {
      *name = file;
      return reinterpret_cast<void*>(module);
    }
  }
  return nullptr;
}

std::string productLibrary() { return besideLayer("KestrabarVR_API_x64.dll"); }

#else

std::string besideLayer(const char* file) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&besideLayer), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  const std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? "" : self.substr(0, slash + 1) + file;
}

void* openLibrary(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "dlopen failed";
  }
  return handle;
}

void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }

// The library the application itself has loaded, if any, wherever it came
// from (found by its soname), with a reference of the layer's own: the
// game's session is in that copy.
void* loadedLibrary(std::string* name) {
  for (const char* soname : {"libKestrabarVR_API_x64.so.1", "libKestrabarVR_API_x64_sim.so.1"}) {
    if (void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
      *name = soname;
      return handle;
    }
  }
  return nullptr;
}

// Beside the layer (the SDK installs both into one folder), else the
// system's library path.
std::string productLibrary() {
  std::string beside = besideLayer("libKestrabarVR_API_x64.so");
  FILE* probe = beside.empty() ? nullptr : std::fopen(beside.c_str(), "rb");
  if (probe != nullptr) {
    std::fclose(probe);
    return beside;
  }
  return "libKestrabarVR_API_x64.so";
}

#endif

template <typename Function>
void resolve(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(findSymbol(handle, name));
}

// Loads the library once per process; false when it cannot be used.
bool loadLibrary() {
  if (g_handle != nullptr) return true;
  if (g_load_failed) return false;
  const char* chosen = std::getenv(kLibraryEnvironment);
  std::string path;
  void* handle = nullptr;
  std::string error;
  if (chosen != nullptr && *chosen != '\0') {
    path = chosen;
    handle = openLibrary(path, &error);
  } else if ((handle = loadedLibrary(&path)) != nullptr) {
    path += " (the application's)";
  } else {
    path = productLibrary();
    handle = path.empty() ? nullptr : openLibrary(path, &error);
  }
  if (handle == nullptr) {
    g_load_failed = true;
    logLine("no KestrabarVR library (" + path + ": " + error +
            "); haptics reach the controllers only");
    return false;
  }
  Exports exports;
  resolve(handle, "InitPersonalized", &exports.init);
  resolve(handle, "KickChannel", &exports.kick);
  resolve(handle, "RumbleChannel", &exports.rumble);
  if (exports.init == nullptr || exports.kick == nullptr || exports.rumble == nullptr) {
    g_load_failed = true;
    logLine(path + " lacks InitPersonalized, KickChannel or RumbleChannel; not used");
    return false;  // never unloaded: a half library is left alone
  }
  resolve(handle, "KestrabarSetLogCallback", &exports.set_log_callback);
  resolve(handle, "KestrabarSetLogHandler", &exports.set_log_handler);
  resolve(handle, "KestrabarShutdown", &exports.shutdown);
  resolve(handle, "KestrabarVersion", &exports.version);
  resolve(handle, "KestrabarGetStatus", &exports.get_status);
  resolve(handle, "KestrabarGetHostCalls", &exports.get_host_calls);
  g_exports = exports;
  g_handle = handle;
  const char* version = exports.version != nullptr ? exports.version() : nullptr;
  logLine("KestrabarVR library " + std::string(version != nullptr ? version : "(no version)") +
          " loaded from " + path);
  return true;
}

void sayOnce(bool* said, const char* text) {
  if (*said) return;
  *said = true;
  logLine(text);
}

bool readHostCalls(KestrabarHostCalls* calls) {
  if (g_exports.get_host_calls == nullptr) return false;
  *calls = KestrabarHostCalls{};
  calls->size = sizeof *calls;
  return g_exports.get_host_calls(calls);
}

// The application initialised the library before the layer came (a library
// too old to say is taken as not initialised, as before).
bool initialisedByOthers() {
  if (g_exports.get_status == nullptr) return false;
  KestrabarStatus status{};
  status.size = sizeof status;
  return g_exports.get_status(&status) && status.state != KESTRABAR_STATE_UNINITIALISED;
}

// Initialises the library for the layer, its log into the layer's file, and
// notes whether the application initialised it or set its log callback
// between the layer's own calls.
void initialiseAsOwner(const Config& config) {
  g_role = Role::kOwner;
  KestrabarHostCalls before{};
  g_have_counts = readHostCalls(&before);
  takeLog();
  g_exports.init(config.channel_order);
  g_have_counts = g_have_counts && readHostCalls(&g_counts_after_own);
  const uint32_t own_log_settings = canTakeLog() ? 1 : 0;
  g_application_initialised =
      g_have_counts && g_counts_after_own.initialisations - before.initialisations != 1;
  g_application_logs =
      g_have_counts && g_counts_after_own.log_settings - before.log_settings != own_log_settings;
}

}  // namespace

bool acquireLibrary(const Config& config) {
  std::lock_guard<std::mutex> lock(g_library_mutex);
  if (!loadLibrary()) return false;
  if (g_role == Role::kNone) {
    if (initialisedByOthers()) {
      g_role = Role::kGuest;
      sayOnce(&g_said_guest,
              "the application initialised the KestrabarVR library itself: the layer maps "
              "haptics through its session and leaves the session and its log to it");
    } else {
      initialiseAsOwner(config);
    }
  }
  ++g_users;
  return true;
}

void releaseLibrary() {
  std::lock_guard<std::mutex> lock(g_library_mutex);
  if (g_users == 0 || --g_users > 0) return;
  if (g_exports.get_status != nullptr) {
    KestrabarStatus status{};
    status.size = sizeof status;
    if (g_exports.get_status(&status)) {
      logLine("last instance gone: " + std::to_string(status.linked) + " of " +
              std::to_string(status.registered) + " devices linked" +
              (status.reason[0] != '\0' ? std::string(" (") + status.reason + ")" : ""));
    }
  }
  if (g_role == Role::kGuest) {
    g_role = Role::kNone;
    return;
  }
  // Without the shutdown export the library keeps running, initialised,
  // until the process ends; a later instance then finds it so.
  if (g_exports.shutdown == nullptr) return;
  g_role = Role::kNone;
  bool initialised = g_application_initialised;
  bool logs = g_application_logs;
  KestrabarHostCalls now{};
  if (g_have_counts && readHostCalls(&now)) {
    initialised = initialised || now.initialisations != g_counts_after_own.initialisations;
    logs = logs || now.log_settings != g_counts_after_own.log_settings;
  }
  if (initialised || logs) {
    sayOnce(&g_said_taken_up,
            "the application has taken the KestrabarVR library up itself: its session goes on "
            "after the layer's last instance");
    // The callback is the layer's while the application set none: it must
    // not outlive the layer, which the loader may unload.
    if (!logs) giveLogBack();
    return;
  }
  g_exports.shutdown();
  // The log writer has ended; from here on the library no longer calls into
  // the layer, which the loader may unload.
  giveLogBack();
}

void sendCommand(const Command& command, int channel) {
  if (channel == kNoChannel || g_handle == nullptr) return;
  if (command.kind == Command::kKick) {
    g_exports.kick(command.power, channel);
  } else if (command.kind == Command::kRumble) {
    g_exports.rumble(command.power, command.seconds, channel);
  }
}

void stopRumble(int channel) {
  if (channel == kNoChannel || g_handle == nullptr) return;
  g_exports.rumble(0, 0.0f, channel);
}

}  // namespace kvr_xr
