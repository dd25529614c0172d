// kestrabar_xr_runtime: a headless OpenXR runtime, for trying the layer
// without a headset (`kestrabar xr try`) and for the layer's tests.
// Instances, one system, a session through XR_MND_headless, paths, action
// sets, actions, suggested bindings and haptics, checked about as a real
// runtime checks them; a pulse goes nowhere. Selected with XR_RUNTIME_JSON
// (its manifest, kestrabar_xr_runtime.json); it never becomes the system's
// active runtime. Every call it receives is written, with its arguments and
// its result, as one line to the file named by KVR_XR_RUNTIME_RECORD (when
// set), so a test can compare what the runtime saw with and without the
// layer.
#include <openxr/openxr.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "../loader_interface.h"

#if defined(_WIN32)
// C linkage keeps the exported name unmangled, so the loader can look up
// xrNegotiateLoaderRuntimeInterface by its plain name; the rest of the runtime is reached through
// pointers.
#define KVR_RUNTIME_EXPORT extern "C" __declspec(dllexport)
#else
#define KVR_RUNTIME_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The one system there is: runtimeGetSystem hands out this id, and the later calls refuse any
// other. It must differ from 0, which OpenXR keeps for XR_NULL_SYSTEM_ID.
constexpr XrSystemId kSystemId = 7;

// What is kept of an action once created. `type` and `subaction_paths` are what checkHaptic tests
// a pulse against; `instance` is copied from the action set, as the creating call names only the
// set.
struct ActionState {
  uint64_t instance;
  uint64_t set;
  XrActionType type;
  std::set<XrPath> subaction_paths;
};

// `running` goes back and forth with begin and end, while `attached` only ever goes from false to
// true, so a session takes its action sets once in its life.
struct SessionState {
  uint64_t instance;
  bool running = false;
  bool attached = false;
};

// Guards the tables, the handle counter and the record file. An entry point that uses them holds
// it for its whole work, so the record's lines follow the order in which the calls took effect. It
// isn't recursive: helpers such as record, pathText and checkHaptic count on the caller's lock and
// must not take it again.
std::mutex g_mutex;
// One counter numbers instances, sessions, action sets and actions alike, so a handle of one kind
// is never found in another kind's table. It starts at 1 because 0 is XR_NULL_HANDLE, and numbers
// aren't reused, so a destroyed handle stays invalid. A first run may give instance 1, session 2,
// set 3, action 4.
uint64_t g_next_handle = 1;
std::set<uint64_t> g_instances;
std::map<uint64_t, bool> g_headless;  // instance: XR_MND_headless enabled
std::map<uint64_t, SessionState> g_sessions;
std::map<uint64_t, uint64_t> g_action_sets;  // set: instance
std::map<uint64_t, ActionState> g_actions;
// The way back from a path's hash to its text. Only runtimeStringToPath adds to it, so a value
// that call never returned counts as unknown.
std::map<XrPath, std::string> g_paths;
// Stays null when no record is wanted or the file couldn't be opened; record then does nothing.
FILE* g_record = nullptr;
bool g_record_opened = false;

// The inverse of handle(): gives the number that keys the tables. reinterpret_cast also accepts a
// uint64_t as it is, which is what OpenXR handles are on 32-bit targets.
template <typename Handle>
uint64_t id(Handle handle) {
  return reinterpret_cast<uint64_t>(handle);
}

// OpenXR handles are opaque pointers; this runtime numbers them.
template <typename Handle>
Handle handle(uint64_t value) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a number, never dereferenced
  return reinterpret_cast<Handle>(value);
}

// Returns the code's own spelling through the macro's #name, or null for a code that isn't listed.
// Callers must handle null, and both of them print the number instead. A code newly returned by
// this runtime needs a line here to show by name in the record.
const char* resultName(XrResult result) {
  switch (result) {
#define KVR_RESULT(name) \
  case name:             \
    return #name;
    KVR_RESULT(XR_SUCCESS)
    KVR_RESULT(XR_EVENT_UNAVAILABLE)
    KVR_RESULT(XR_SESSION_NOT_FOCUSED)
    KVR_RESULT(XR_ERROR_VALIDATION_FAILURE)
    KVR_RESULT(XR_ERROR_HANDLE_INVALID)
    KVR_RESULT(XR_ERROR_FUNCTION_UNSUPPORTED)
    KVR_RESULT(XR_ERROR_EXTENSION_NOT_PRESENT)
    KVR_RESULT(XR_ERROR_PATH_INVALID)
    KVR_RESULT(XR_ERROR_PATH_FORMAT_INVALID)
    KVR_RESULT(XR_ERROR_PATH_UNSUPPORTED)
    KVR_RESULT(XR_ERROR_SIZE_INSUFFICIENT)
    KVR_RESULT(XR_ERROR_SESSION_NOT_RUNNING)
    KVR_RESULT(XR_ERROR_SESSION_RUNNING)
    KVR_RESULT(XR_ERROR_FORM_FACTOR_UNSUPPORTED)
    KVR_RESULT(XR_ERROR_SYSTEM_INVALID)
    KVR_RESULT(XR_ERROR_GRAPHICS_DEVICE_INVALID)
    KVR_RESULT(XR_ERROR_ACTION_TYPE_MISMATCH)
    KVR_RESULT(XR_ERROR_ACTIONSET_NOT_ATTACHED)
    KVR_RESULT(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED)
    KVR_RESULT(XR_ERROR_NAME_INVALID)
    KVR_RESULT(XR_ERROR_RUNTIME_FAILURE)
#undef KVR_RESULT
    default:
      return nullptr;
  }
}

// "null" and "unknown" stand for a path without text. Neither starts with '/', so neither can
// equal a real path where callers compare the result with one. Call it under g_mutex.
std::string pathText(XrPath path) {
  if (path == XR_NULL_PATH) return "null";
  auto found = g_paths.find(path);
  return found != g_paths.end() ? found->second : "unknown";
}

// One line of the record, under g_mutex.
void record(XrResult result, const char* format, ...) {
  // The flag is set before the attempt, so an unset variable or a failed open is not tried again
  // at each call. The variable is therefore read once, at the first recorded call, and changing it
  // later has no effect.
  if (!g_record_opened) {
    g_record_opened = true;
    const char* path = std::getenv("KVR_XR_RUNTIME_RECORD");
    // Append mode keeps what earlier runs wrote to the same file.
    if (path != nullptr && *path != '\0') g_record = std::fopen(path, "a");
  }
  if (g_record == nullptr) return;
  // A longer text is cut at 1023 characters. The result is printed separately below, so even a cut
  // line still ends with it.
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  const char* name = resultName(result);
  if (name != nullptr) {
    std::fprintf(g_record, "%s = %s\n", line, name);
  } else {
    std::fprintf(g_record, "%s = %d\n", line, static_cast<int>(result));
  }
  // Flushed line by line, so that a test can read the record while the process runs and loses
  // nothing already recorded if it then crashes.
  std::fflush(g_record);
}

// Ask this before using g_sessions[...], whose operator[] would otherwise create a session for an
// unknown handle.
bool sessionKnown(XrSession session) { return g_sessions.count(id(session)) != 0; }

// Paths are their string's FNV-1a hash, so a path has the same value
// whoever creates it first and in whatever order.
XrPath hashPath(const char* text) {
  // Each byte is mixed in by an exclusive or, then a multiplication that wraps modulo 2^64. The
  // cast to unsigned char keeps the value the same whether char is signed or not.
  uint64_t hash = 1469598103934665603ull;
  for (const char* c = text; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  }
  // A hash of 0 would read as XR_NULL_PATH, so it is moved to 1.
  return hash == XR_NULL_PATH ? 1 : hash;
}

// Accepts "/user/hand/left" and refuses "/" (too short), "user" (no leading slash), "/user/"
// (trailing slash), "/user//hand" (empty component) and "/User" (upper case). The length must stay
// below XR_MAX_PATH_LENGTH because that limit counts the terminator.
bool wellFormedPath(const char* text) {
  const size_t length = std::strlen(text);
  if (length < 2 || length >= XR_MAX_PATH_LENGTH || text[0] != '/' || text[length - 1] == '/') {
    return false;
  }
  for (const char* c = text; *c != '\0'; ++c) {
    const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '/' ||
                    *c == '_' || *c == '-' || *c == '.';
    // At the last character c[1] is the terminator, so looking one ahead stays inside the string.
    if (!ok || (c[0] == '/' && c[1] == '/')) return false;
  }
  return true;
}

// An action set's name: one path component.
bool wellFormedName(const char* name) {
  // Puts a slash before the name so that wellFormedPath can judge it: "gameplay" becomes
  // "/gameplay". An empty name becomes "/", which is too short. The extra byte in the array is for
  // that slash.
  char path[XR_MAX_ACTION_SET_NAME_SIZE + 1] = "/";
  std::snprintf(path + 1, sizeof path - 1, "%s", name);
  // The name's own slashes need this separate test, since "a/b" would become "/a/b", a perfectly
  // good path.
  return std::strchr(name, '/') == nullptr && wellFormedPath(path);
}

// Declared ahead because kEntries lists this function, while its body searches kEntries.
XrResult XRAPI_CALL runtimeGetInstanceProcAddr(XrInstance instance, const char* name,
                                               PFN_xrVoidFunction* function);

// Follows OpenXR's two-call pattern: a capacity of 0 asks only for the count, and a second call
// fills the array. It needs no instance and touches no shared state, so it takes no lock; it
// writes no record line either.
XrResult XRAPI_CALL runtimeEnumerateInstanceExtensionProperties(const char* layer,
                                                                uint32_t capacity, uint32_t* count,
                                                                XrExtensionProperties* properties) {
  // A runtime can only answer for itself, so a layer name is refused.
  if (layer != nullptr || count == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  *count = 1;
  if (capacity == 0) return XR_SUCCESS;
  if (properties == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  std::snprintf(properties[0].extensionName, sizeof properties[0].extensionName, "%s",
                XR_MND_HEADLESS_EXTENSION_NAME);
  properties[0].extensionVersion = XR_MND_headless_SPEC_VERSION;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL runtimeCreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Leaves before record, whose arguments below read the fields of `info`.
  if (info == nullptr || instance == nullptr || info->type != XR_TYPE_INSTANCE_CREATE_INFO) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  bool headless = false;
  XrResult result = XR_SUCCESS;
  // Runs through the whole list without stopping at an unknown extension. One unknown name is
  // enough to fail the call, even when the headless extension is there too, because nothing sets
  // the result back to success.
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    if (std::strcmp(info->enabledExtensionNames[i], XR_MND_HEADLESS_EXTENSION_NAME) == 0) {
      headless = true;
    } else {
      result = XR_ERROR_EXTENSION_NOT_PRESENT;
    }
  }
  if (result == XR_SUCCESS) {
    // Both tables are filled together, so runtimeCreateSession can look up g_headless for any live
    // instance.
    const uint64_t value = g_next_handle++;
    g_instances.insert(value);
    g_headless[value] = headless;
    *instance = handle<XrInstance>(value);
  }
  // The output handle is read only after a success; otherwise this call hasn't written it, and the
  // line shows 0.
  record(result, "xrCreateInstance(application=%s, extensions=%u) -> %" PRIu64,
         info->applicationInfo.applicationName, info->enabledExtensionCount,
         result == XR_SUCCESS ? id(*instance) : 0);
  return result;
}

XrResult XRAPI_CALL runtimeDestroyInstance(XrInstance instance) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // erase returns how many entries it removed, so destroying the same handle a second time gives
  // XR_ERROR_HANDLE_INVALID.
  const XrResult result = g_instances.erase(id(instance)) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
  if (result == XR_SUCCESS) {
    // The instance's sessions end with it. erase returns the next valid iterator, so the loop must
    // not also advance after removing an entry.
    for (auto it = g_sessions.begin(); it != g_sessions.end();) {
      it = it->second.instance == id(instance) ? g_sessions.erase(it) : std::next(it);
    }
  }
  record(result, "xrDestroyInstance(%" PRIu64 ")", id(instance));
  return result;
}

XrResult XRAPI_CALL runtimeGetInstanceProperties(XrInstance instance,
                                                 XrInstanceProperties* properties) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  // The order of the checks decides which error is returned when several apply: here, as in the
  // calls below, an invalid handle comes before a bad argument.
  if (!g_instances.count(id(instance))) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (properties == nullptr || properties->type != XR_TYPE_INSTANCE_PROPERTIES) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else {
    properties->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
    std::snprintf(properties->runtimeName, sizeof properties->runtimeName,
                  "KestrabarVR headless runtime");
  }
  record(result, "xrGetInstanceProperties(%" PRIu64 ")", id(instance));
  return result;
}

// There is never an event to deliver, so a valid call always gives XR_EVENT_UNAVAILABLE, which is
// a success code. An application that waits for a session state event before going on would wait
// forever. These calls leave no line in the record.
XrResult XRAPI_CALL runtimePollEvent(XrInstance instance, XrEventDataBuffer* event) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_instances.count(id(instance))) return XR_ERROR_HANDLE_INVALID;
  if (event == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  return XR_EVENT_UNAVAILABLE;
}

// Neither the instance nor any table is consulted, hence no lock. The buffer must hold
// XR_MAX_RESULT_STRING_SIZE characters, as the OpenXR signature says.
XrResult XRAPI_CALL runtimeResultToString(XrInstance, XrResult value, char* buffer) {
  const char* name = resultName(value);
  if (buffer == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  if (name != nullptr) {
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", name);
  } else {
    // The form OpenXR sets for codes without a name: -9999 gives "XR_UNKNOWN_FAILURE_-9999", and
    // 9999 gives "XR_UNKNOWN_SUCCESS_9999".
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_UNKNOWN_%s_%d",
                  value < 0 ? "FAILURE" : "SUCCESS", static_cast<int>(value));
  }
  return XR_SUCCESS;
}

XrResult XRAPI_CALL runtimeStructureTypeToString(XrInstance, XrStructureType value, char* buffer) {
  if (buffer == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_UNKNOWN_STRUCTURE_TYPE_%d",
                static_cast<int>(value));
  return XR_SUCCESS;
}

XrResult XRAPI_CALL runtimeGetSystem(XrInstance instance, const XrSystemGetInfo* info,
                                     XrSystemId* system) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  if (!g_instances.count(id(instance))) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (info == nullptr || system == nullptr || info->type != XR_TYPE_SYSTEM_GET_INFO) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) {
    result = XR_ERROR_FORM_FACTOR_UNSUPPORTED;
  } else {
    *system = kSystemId;
  }
  // The line is written for failures as well, so `info` may be null here and then shows as form 0.
  record(result, "xrGetSystem(%" PRIu64 ", form=%d)", id(instance),
         info != nullptr ? info->formFactor : 0);
  return result;
}

XrResult XRAPI_CALL runtimeGetSystemProperties(XrInstance instance, XrSystemId system,
                                               XrSystemProperties* properties) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  if (!g_instances.count(id(instance))) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (system != kSystemId) {
    result = XR_ERROR_SYSTEM_INVALID;
  } else if (properties == nullptr || properties->type != XR_TYPE_SYSTEM_PROPERTIES) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else {
    properties->systemId = kSystemId;
    properties->vendorId = 0;
    std::snprintf(properties->systemName, sizeof properties->systemName, "headless test system");
    // Cleared rather than left alone, so the caller reads zero limits and no tracking instead of
    // whatever its struct held.
    properties->graphicsProperties = {};
    properties->trackingProperties = {};
  }
  record(result, "xrGetSystemProperties(%" PRIu64 ")", id(instance));
  return result;
}

XrResult XRAPI_CALL runtimeCreateSession(XrInstance instance, const XrSessionCreateInfo* info,
                                         XrSession* session) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  if (!g_instances.count(id(instance))) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (info == nullptr || session == nullptr || info->type != XR_TYPE_SESSION_CREATE_INFO) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else if (info->systemId != kSystemId) {
    result = XR_ERROR_SYSTEM_INVALID;
  } else if (!g_headless[id(instance)] || info->next != nullptr) {
    // Only a headless session: no graphics binding is known here.
    result = XR_ERROR_GRAPHICS_DEVICE_INVALID;
  } else {
    const uint64_t value = g_next_handle++;
    // Only the instance is given; `running` and `attached` keep their default of false.
    g_sessions[value] = SessionState{id(instance)};
    *session = handle<XrSession>(value);
  }
  record(result, "xrCreateSession(%" PRIu64 ") -> %" PRIu64, id(instance),
         result == XR_SUCCESS ? id(*session) : 0);
  return result;
}

XrResult XRAPI_CALL runtimeDestroySession(XrSession session) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const XrResult result = g_sessions.erase(id(session)) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
  record(result, "xrDestroySession(%" PRIu64 ")", id(session));
  return result;
}

// Works right after creation: no state has to be reached first, since runtimePollEvent never
// announces one. A second begin without an end between them gives XR_ERROR_SESSION_RUNNING.
XrResult XRAPI_CALL runtimeBeginSession(XrSession session, const XrSessionBeginInfo* info) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  if (!sessionKnown(session)) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (info == nullptr || info->type != XR_TYPE_SESSION_BEGIN_INFO) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else if (g_sessions[id(session)].running) {
    result = XR_ERROR_SESSION_RUNNING;
  } else {
    g_sessions[id(session)].running = true;
  }
  record(result, "xrBeginSession(%" PRIu64 ")", id(session));
  return result;
}

XrResult XRAPI_CALL runtimeEndSession(XrSession session) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  if (!sessionKnown(session)) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (!g_sessions[id(session)].running) {
    result = XR_ERROR_SESSION_NOT_RUNNING;
  } else {
    // Only `running` is cleared. The session can begin again with its action sets still attached.
    g_sessions[id(session)].running = false;
  }
  record(result, "xrEndSession(%" PRIu64 ")", id(session));
  return result;
}

XrResult XRAPI_CALL runtimeStringToPath(XrInstance instance, const char* text, XrPath* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  if (!g_instances.count(id(instance))) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (text == nullptr || path == nullptr) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else if (!wellFormedPath(text)) {
    result = XR_ERROR_PATH_FORMAT_INVALID;
  } else {
    *path = hashPath(text);
    // The same text gives the same key, so asking again for a path rewrites its entry and returns
    // the same value. Without this entry pathText would show the path as "unknown", and the calls
    // that check it would refuse it.
    g_paths[*path] = text;
  }
  record(result, "xrStringToPath(%" PRIu64 ", %s)", id(instance), text != nullptr ? text : "null");
  return result;
}

XrResult XRAPI_CALL runtimePathToString(XrInstance instance, XrPath path, uint32_t capacity,
                                        uint32_t* count, char* buffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  // Looked up before the handle is checked, but used only once the instance is known to be valid.
  auto found = g_paths.find(path);
  if (!g_instances.count(id(instance))) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (found == g_paths.end()) {
    result = XR_ERROR_PATH_INVALID;
  } else if (count == nullptr) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else {
    *count = static_cast<uint32_t>(found->second.size() + 1);
    // The count includes the terminator and is set even when the buffer is too small, so the
    // caller can retry. "/user/hand/left" has 15 characters and so a count of 16: capacity 0
    // returns just the count, 15 gives XR_ERROR_SIZE_INSUFFICIENT, and 16 copies the text.
    if (capacity != 0 && capacity < *count) {
      result = XR_ERROR_SIZE_INSUFFICIENT;
    } else if (capacity != 0) {
      std::memcpy(buffer, found->second.c_str(), *count);
    }
  }
  record(result, "xrPathToString(%" PRIu64 ", %s)", id(instance), pathText(path).c_str());
  return result;
}

XrResult XRAPI_CALL runtimeCreateActionSet(XrInstance instance, const XrActionSetCreateInfo* info,
                                           XrActionSet* set) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  if (!g_instances.count(id(instance))) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (info == nullptr || set == nullptr || info->type != XR_TYPE_ACTION_SET_CREATE_INFO) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else if (!wellFormedName(info->actionSetName)) {
    result = XR_ERROR_NAME_INVALID;
  } else {
    const uint64_t value = g_next_handle++;
    // The set remembers its instance, so that runtimeCreateAction can pass it on to the actions.
    g_action_sets[value] = id(instance);
    *set = handle<XrActionSet>(value);
  }
  record(result, "xrCreateActionSet(%" PRIu64 ", %s) -> %" PRIu64, id(instance),
         info != nullptr ? info->actionSetName : "null", result == XR_SUCCESS ? id(*set) : 0);
  return result;
}

XrResult XRAPI_CALL runtimeDestroyActionSet(XrActionSet set) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const XrResult result = g_action_sets.erase(id(set)) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
  record(result, "xrDestroyActionSet(%" PRIu64 ")", id(set));
  return result;
}

XrResult XRAPI_CALL runtimeCreateAction(XrActionSet set, const XrActionCreateInfo* info,
                                        XrAction* action) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  if (!g_action_sets.count(id(set))) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (info == nullptr || action == nullptr || info->type != XR_TYPE_ACTION_CREATE_INFO ||
             (info->countSubactionPaths != 0 && info->subactionPaths == nullptr)) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else {
    // Built aside and stored only after its subaction paths have passed, so a refused call leaves
    // no half-made action and uses up no handle number.
    ActionState state{g_action_sets[id(set)], id(set), info->actionType, {}};
    // Stops at the first path that isn't a hand. The comparison is by text, so a path value that
    // was never created reads as "unknown" and is refused too, as is XR_NULL_PATH.
    for (uint32_t i = 0; i < info->countSubactionPaths && result == XR_SUCCESS; ++i) {
      const std::string text = pathText(info->subactionPaths[i]);
      if (text != "/user/hand/left" && text != "/user/hand/right")
        result = XR_ERROR_PATH_UNSUPPORTED;
      state.subaction_paths.insert(info->subactionPaths[i]);
    }
    if (result == XR_SUCCESS) {
      const uint64_t value = g_next_handle++;
      g_actions[value] = state;
      *action = handle<XrAction>(value);
    }
  }
  record(result, "xrCreateAction(%" PRIu64 ", %s, type=%d, subactions=%u) -> %" PRIu64, id(set),
         info != nullptr ? info->actionName : "null", info != nullptr ? info->actionType : 0,
         info != nullptr ? info->countSubactionPaths : 0, result == XR_SUCCESS ? id(*action) : 0);
  return result;
}

XrResult XRAPI_CALL runtimeDestroyAction(XrAction action) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const XrResult result = g_actions.erase(id(action)) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
  record(result, "xrDestroyAction(%" PRIu64 ")", id(action));
  return result;
}

// Suggestions are checked and recorded but not stored: no later call depends on them. One
// interaction profile is accepted, the simple controller.
XrResult XRAPI_CALL runtimeSuggestInteractionProfileBindings(
    XrInstance instance, const XrInteractionProfileSuggestedBinding* suggested) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  std::string bindings;
  if (!g_instances.count(id(instance))) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (suggested == nullptr ||
             suggested->type != XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING ||
             suggested->countSuggestedBindings == 0 || suggested->suggestedBindings == nullptr) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else if (pathText(suggested->interactionProfile) !=
             "/interaction_profiles/khr/simple_controller") {
    result = XR_ERROR_PATH_UNSUPPORTED;
  } else {
    // Goes on after a bad binding so that the record still lists them all. A later error replaces
    // an earlier one: a binding with both an unknown action and an unknown path reports
    // XR_ERROR_PATH_INVALID.
    for (uint32_t i = 0; i < suggested->countSuggestedBindings; ++i) {
      const XrActionSuggestedBinding& binding = suggested->suggestedBindings[i];
      if (!g_actions.count(id(binding.action))) result = XR_ERROR_HANDLE_INVALID;
      if (g_paths.count(binding.binding) == 0) result = XR_ERROR_PATH_INVALID;
      // Room for the longest entry: a space, up to 20 digits, a colon, 255 characters of path and
      // the terminator make 278, and the array has 256 + 32 = 288.
      char entry[XR_MAX_PATH_LENGTH + 32];
      // Each entry brings its own leading space, so the record's "%s,%s" needs none: action 4 adds
      // " 4:/user/hand/left/output/haptic".
      std::snprintf(entry, sizeof entry, " %" PRIu64 ":%s", id(binding.action),
                    pathText(binding.binding).c_str());
      bindings += entry;
    }
  }
  record(result, "xrSuggestInteractionProfileBindings(%" PRIu64 ", %s,%s)", id(instance),
         suggested != nullptr ? pathText(suggested->interactionProfile).c_str() : "null",
         bindings.c_str());
  return result;
}

// Sets the flag that checkHaptic later asks for; the list of sets gives only its count, to the
// record. It doesn't require the session to be running, so an application can attach before it
// begins.
XrResult XRAPI_CALL runtimeAttachSessionActionSets(XrSession session,
                                                   const XrSessionActionSetsAttachInfo* info) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = XR_SUCCESS;
  if (!sessionKnown(session)) {
    result = XR_ERROR_HANDLE_INVALID;
  } else if (info == nullptr || info->type != XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO) {
    result = XR_ERROR_VALIDATION_FAILURE;
  } else if (g_sessions[id(session)].attached) {
    result = XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
  } else {
    g_sessions[id(session)].attached = true;
  }
  record(result, "xrAttachSessionActionSets(%" PRIu64 ", %u)", id(session),
         info != nullptr ? info->countActionSets : 0);
  return result;
}

// The checks both haptic calls share.
XrResult checkHaptic(XrSession session, const XrHapticActionInfo* info) {
  // The caller holds g_mutex. The order matters to what a test sees: the handle and argument
  // checks come first, then the action's type, the attachment, the subaction path and last whether
  // the session runs.
  if (!sessionKnown(session)) return XR_ERROR_HANDLE_INVALID;
  if (info == nullptr || info->type != XR_TYPE_HAPTIC_ACTION_INFO) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  auto action = g_actions.find(id(info->action));
  if (action == g_actions.end()) return XR_ERROR_HANDLE_INVALID;
  if (action->second.type != XR_ACTION_TYPE_VIBRATION_OUTPUT) return XR_ERROR_ACTION_TYPE_MISMATCH;
  if (!g_sessions[id(session)].attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
  // XR_NULL_PATH means the action as a whole and needs no look-up. Any other path must be one
  // given when the action was created: with only the left hand declared, the right one is refused.
  if (info->subactionPath != XR_NULL_PATH &&
      action->second.subaction_paths.count(info->subactionPath) == 0) {
    return XR_ERROR_PATH_UNSUPPORTED;
  }
  // XR_SESSION_NOT_FOCUSED is a success code, so a caller that tests only for failure goes on as
  // if the pulse had played. It is returned before the session begins and again after it ends.
  if (!g_sessions[id(session)].running) return XR_SESSION_NOT_FOCUSED;
  return XR_SUCCESS;
}

XrResult XRAPI_CALL runtimeApplyHapticFeedback(XrSession session, const XrHapticActionInfo* info,
                                               const XrHapticBaseHeader* feedback) {
  std::lock_guard<std::mutex> lock(g_mutex);
  XrResult result = checkHaptic(session, info);
  // The pulse itself is looked at only after the shared checks have passed, so
  // XR_SESSION_NOT_FOCUSED is returned even with a null pulse.
  if (result == XR_SUCCESS && (feedback == nullptr || feedback->type != XR_TYPE_HAPTIC_VIBRATION)) {
    result = XR_ERROR_VALIDATION_FAILURE;
  }
  const auto* vibration = reinterpret_cast<const XrHapticVibration*>(feedback);
  record(result,
         "xrApplyHapticFeedback(%" PRIu64 ", action=%" PRIu64 ", subaction=%s, duration=%" PRId64
         ", frequency=%g, amplitude=%g)",
         id(session), info != nullptr ? id(info->action) : 0,
         info != nullptr ? pathText(info->subactionPath).c_str() : "null",
         vibration != nullptr ? static_cast<int64_t>(vibration->duration) : 0,
         vibration != nullptr ? vibration->frequency : 0.0f,
         vibration != nullptr ? vibration->amplitude : 0.0f);
  return result;
}

// Makes the same checks as a pulse and changes nothing, as no pulse is kept that could be stopped.
XrResult XRAPI_CALL runtimeStopHapticFeedback(XrSession session, const XrHapticActionInfo* info) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const XrResult result = checkHaptic(session, info);
  record(result, "xrStopHapticFeedback(%" PRIu64 ", action=%" PRIu64 ", subaction=%s)", id(session),
         info != nullptr ? id(info->action) : 0,
         info != nullptr ? pathText(info->subactionPath).c_str() : "null");
  return result;
}

// One row of the table that runtimeGetInstanceProcAddr searches. The pointer has lost its real
// type, so whoever receives it must cast it back to the matching PFN_ type before calling. A new
// entry point can't be reached until it has a row.
struct Entry {
  const char* name;
  PFN_xrVoidFunction function;
};

// `function` is a name, whose address is taken: no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KVR_ENTRY(name, function) \
  { name, reinterpret_cast<PFN_xrVoidFunction>(&function) }
// NOLINTEND(bugprone-macro-parentheses)
const Entry kEntries[] = {
    KVR_ENTRY("xrGetInstanceProcAddr", runtimeGetInstanceProcAddr),
    KVR_ENTRY("xrEnumerateInstanceExtensionProperties",
              runtimeEnumerateInstanceExtensionProperties),
    KVR_ENTRY("xrCreateInstance", runtimeCreateInstance),
    KVR_ENTRY("xrDestroyInstance", runtimeDestroyInstance),
    KVR_ENTRY("xrGetInstanceProperties", runtimeGetInstanceProperties),
    KVR_ENTRY("xrPollEvent", runtimePollEvent),
    KVR_ENTRY("xrResultToString", runtimeResultToString),
    KVR_ENTRY("xrStructureTypeToString", runtimeStructureTypeToString),
    KVR_ENTRY("xrGetSystem", runtimeGetSystem),
    KVR_ENTRY("xrGetSystemProperties", runtimeGetSystemProperties),
    KVR_ENTRY("xrCreateSession", runtimeCreateSession),
    KVR_ENTRY("xrDestroySession", runtimeDestroySession),
    KVR_ENTRY("xrBeginSession", runtimeBeginSession),
    KVR_ENTRY("xrEndSession", runtimeEndSession),
    KVR_ENTRY("xrStringToPath", runtimeStringToPath),
    KVR_ENTRY("xrPathToString", runtimePathToString),
    KVR_ENTRY("xrCreateActionSet", runtimeCreateActionSet),
    KVR_ENTRY("xrDestroyActionSet", runtimeDestroyActionSet),
    KVR_ENTRY("xrCreateAction", runtimeCreateAction),
    KVR_ENTRY("xrDestroyAction", runtimeDestroyAction),
    KVR_ENTRY("xrSuggestInteractionProfileBindings", runtimeSuggestInteractionProfileBindings),
    KVR_ENTRY("xrAttachSessionActionSets", runtimeAttachSessionActionSets),
    KVR_ENTRY("xrApplyHapticFeedback", runtimeApplyHapticFeedback),
    KVR_ENTRY("xrStopHapticFeedback", runtimeStopHapticFeedback),
};
#undef KVR_ENTRY

XrResult XRAPI_CALL runtimeGetInstanceProcAddr(XrInstance instance, const char* name,
                                               PFN_xrVoidFunction* function) {
  // Once past this check the output is cleared first, so every failure below leaves a null pointer
  // and not an old one.
  if (name == nullptr || function == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  *function = nullptr;
  {
    // Locked only for the instance look-up; kEntries is constant and can be searched without it.
    std::lock_guard<std::mutex> lock(g_mutex);
    const bool global = std::strcmp(name, "xrEnumerateInstanceExtensionProperties") == 0 ||
                        std::strcmp(name, "xrCreateInstance") == 0 ||
                        std::strcmp(name, "xrGetInstanceProcAddr") == 0;
    // With a null instance only the three global names are answered, so "xrCreateSession" then
    // gives XR_ERROR_HANDLE_INVALID. With an instance the handle must be live, and every name in
    // the table is open, the global ones included.
    if (instance == XR_NULL_HANDLE ? !global : g_instances.count(id(instance)) == 0) {
      return XR_ERROR_HANDLE_INVALID;
    }
  }
  for (const Entry& entry : kEntries) {
    if (std::strcmp(name, entry.name) == 0) {
      *function = entry.function;
      return XR_SUCCESS;
    }
  }
  // Reached by any name that isn't in the table, such as "xrWaitFrame".
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

// The loader's way in: it agrees on an interface version and takes runtimeGetInstanceProcAddr,
// through which it gets all the other functions.
KVR_RUNTIME_EXPORT XrResult XRAPI_CALL xrNegotiateLoaderRuntimeInterface(
    const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* request) {
  // Types and sizes must match exactly, as both sides read these structs by their own layout. The
  // loader's version range must include the one version spoken here. On a mismatch the request is
  // left untouched.
  if (loaderInfo == nullptr || request == nullptr ||
      loaderInfo->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
      loaderInfo->structSize != sizeof(XrNegotiateLoaderInfo) ||
      request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
      request->structSize != sizeof(XrNegotiateRuntimeRequest) ||
      loaderInfo->minInterfaceVersion > kXrLoaderInterfaceVersion ||
      loaderInfo->maxInterfaceVersion < kXrLoaderInterfaceVersion) {
    return XR_ERROR_INITIALIZATION_FAILED;
  }
  request->runtimeInterfaceVersion = kXrLoaderInterfaceVersion;
  request->runtimeApiVersion = XR_CURRENT_API_VERSION;
  request->getInstanceProcAddr = &runtimeGetInstanceProcAddr;
  return XR_SUCCESS;
}
