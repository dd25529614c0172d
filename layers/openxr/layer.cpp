// XR_APILAYER_KESTRABAR_haptics: an implicit OpenXR API layer that hands the
// game's controller haptics to the KestrabarVR library as kicks and rumbles.
//
// Every call goes on to the next layer or the runtime unchanged and its
// result comes back unchanged. The layer intercepts only what it needs:
// instance and session creation and destruction, xrStringToPath (to know
// which paths name a hand, without asking the runtime), the suggested
// bindings (which hand each haptic action drives), and the two haptic calls.
// It makes no OpenXR call of its own on the way, except xrPathToString for a
// path the game did not create through xrStringToPath.
#include <openxr/openxr.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "config.h"
#include "library.h"
#include "loader_interface.h"
#include "log_file.h"

#if defined(_WIN32)
#define KVR_XR_EXPORT extern "C" __declspec(dllexport)
#else
#define KVR_XR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace kvr_xr {

namespace {

// The next layer's (or the runtime's) functions for one instance.
struct Next {
  PFN_xrGetInstanceProcAddr getInstanceProcAddr = nullptr;
  PFN_xrDestroyInstance destroyInstance = nullptr;
  PFN_xrCreateSession createSession = nullptr;
  PFN_xrDestroySession destroySession = nullptr;
  PFN_xrStringToPath stringToPath = nullptr;
  PFN_xrPathToString pathToString = nullptr;
  PFN_xrSuggestInteractionProfileBindings suggestInteractionProfileBindings = nullptr;
  PFN_xrApplyHapticFeedback applyHapticFeedback = nullptr;
  PFN_xrStopHapticFeedback stopHapticFeedback = nullptr;
};

constexpr uint8_t handBit(int hand) { return static_cast<uint8_t>(1u << hand); }

struct Instance {
  XrInstance handle = XR_NULL_HANDLE;
  Next next;
  Settings settings;
  bool uses_library = false;
  // The maps below are guarded by the layer state's mutex.
  std::unordered_map<XrPath, uint8_t> user_paths;    // "/user/hand/left" and right: hand bit
  std::unordered_map<XrPath, uint8_t> haptic_paths;  // ".../output/haptic..." of a hand
  std::unordered_map<XrAction, uint8_t> action_hands;
  uint8_t untimed_rumble = 0;  // hands whose channel rumbles until stopped
};

// The layer's instances and sessions. Allocated once and never freed: a game
// thread may still pulse while the process exits and its statics are
// destroyed.
struct LayerState {
  std::mutex mutex;
  std::unordered_map<XrInstance, std::shared_ptr<Instance>> instances;
  std::unordered_map<XrSession, std::shared_ptr<Instance>> sessions;
  // The chain below the layer is the same for every instance; kept for a
  // call on a handle the layer does not know.
  Next last_next;
};

LayerState& layerState() {
  static LayerState* const state = new LayerState;
  return *state;
}

// The layer's record of an instance and the functions below it (those of
// the last instance for a handle the layer does not know).
std::shared_ptr<Instance> findInstance(XrInstance instance, Next* next) {
  std::lock_guard<std::mutex> lock(layerState().mutex);
  auto found = layerState().instances.find(instance);
  if (found == layerState().instances.end()) {
    *next = layerState().last_next;
    return nullptr;
  }
  *next = found->second->next;
  return found->second;
}

std::shared_ptr<Instance> findSession(XrSession session, Next* next) {
  std::lock_guard<std::mutex> lock(layerState().mutex);
  auto found = layerState().sessions.find(session);
  if (found == layerState().sessions.end()) {
    *next = layerState().last_next;
    return nullptr;
  }
  *next = found->second->next;
  return found->second;
}

// Hand bits of a path string: which hand a top-level user path names, or
// which hand's haptic output a binding path names.
uint8_t userPathHand(const char* text) {
  if (std::strcmp(text, "/user/hand/left") == 0) return handBit(kLeft);
  if (std::strcmp(text, "/user/hand/right") == 0) return handBit(kRight);
  return 0;
}

uint8_t hapticPathHand(const char* text) {
  static const char kLeftOutput[] = "/user/hand/left/output/haptic";
  static const char kRightOutput[] = "/user/hand/right/output/haptic";
  if (std::strncmp(text, kLeftOutput, sizeof kLeftOutput - 1) == 0) return handBit(kLeft);
  if (std::strncmp(text, kRightOutput, sizeof kRightOutput - 1) == 0) return handBit(kRight);
  return 0;
}

// Learns the hands of a path the game did not create through xrStringToPath.
void learnPath(Instance& instance, XrPath path) {
  char text[XR_MAX_PATH_LENGTH];
  uint32_t length = 0;
  if (instance.next.pathToString == nullptr ||
      XR_FAILED(instance.next.pathToString(instance.handle, path, sizeof text, &length, text))) {
    return;
  }
  text[sizeof text - 1] = '\0';
  std::lock_guard<std::mutex> lock(layerState().mutex);
  instance.user_paths[path] = userPathHand(text);
  instance.haptic_paths[path] = hapticPathHand(text);
}

// The hands a haptic call addresses: its subaction path, or every hand the
// action's haptic bindings name when the path is null.
uint8_t pulseHands(Instance& instance, const XrHapticActionInfo* info) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard<std::mutex> lock(layerState().mutex);
      if (info->subactionPath == XR_NULL_PATH) {
        auto found = instance.action_hands.find(info->action);
        return found != instance.action_hands.end() ? found->second : 0;
      }
      auto found = instance.user_paths.find(info->subactionPath);
      if (found != instance.user_paths.end()) return found->second;
    }
    if (attempt == 0) learnPath(instance, info->subactionPath);
  }
  return 0;
}

// The hands of a haptic call whose channel is not "none".
uint8_t routedHands(Instance& instance, const XrHapticActionInfo* info) {
  uint8_t hands = pulseHands(instance, info);
  for (int hand : {kLeft, kRight}) {
    if (instance.settings.channel[hand] == kNoChannel)
      hands &= static_cast<uint8_t>(~handBit(hand));
  }
  return hands;
}

// Sends `command` to the channel of each hand, once per channel.
void sendToHands(const Instance& instance, uint8_t hands, const Command& command) {
  const int left = instance.settings.channel[kLeft];
  const int right = instance.settings.channel[kRight];
  if (hands & handBit(kLeft)) sendCommand(command, left);
  if ((hands & handBit(kRight)) && !((hands & handBit(kLeft)) && left == right)) {
    sendCommand(command, right);
  }
}

void stopHands(const Instance& instance, uint8_t hands) {
  const int left = instance.settings.channel[kLeft];
  const int right = instance.settings.channel[kRight];
  if (hands & handBit(kLeft)) stopRumble(left);
  if ((hands & handBit(kRight)) && !((hands & handBit(kLeft)) && left == right)) {
    stopRumble(right);
  }
}

// ---- Intercepted functions ------------------------------------------------

XrResult XRAPI_CALL layerApplyHapticFeedback(XrSession session, const XrHapticActionInfo* info,
                                             const XrHapticBaseHeader* feedback) {
  Next next;
  const std::shared_ptr<Instance> instance = findSession(session, &next);
  if (next.applyHapticFeedback == nullptr) return XR_ERROR_HANDLE_INVALID;
  if (instance == nullptr || !instance->uses_library || info == nullptr || feedback == nullptr ||
      feedback->type != XR_TYPE_HAPTIC_VIBRATION) {
    return next.applyHapticFeedback(session, info, feedback);
  }
  const auto* vibration = reinterpret_cast<const XrHapticVibration*>(feedback);
  const Command command =
      mapVibration(instance->settings, vibration->duration, vibration->amplitude);
  const uint8_t hands = command.kind != Command::kNone ? routedHands(*instance, info) : 0;
  XrResult result;
  if (hands != 0 && instance->settings.hold_pulses) {
    // Held back: the runtime still judges the call, with nothing to feel.
    XrHapticVibration silent = *vibration;
    silent.amplitude = 0.0f;
    result =
        next.applyHapticFeedback(session, info, reinterpret_cast<XrHapticBaseHeader*>(&silent));
  } else {
    result = next.applyHapticFeedback(session, info, feedback);
  }
  // A pulse the runtime did not play (XR_SESSION_NOT_FOCUSED, an error) is
  // not felt on the device either.
  if (result != XR_SUCCESS || hands == 0) return result;
  if (command.kind == Command::kRumble && command.seconds == 0.0f) {
    std::lock_guard<std::mutex> lock(layerState().mutex);
    instance->untimed_rumble |= hands;
  }
  sendToHands(*instance, hands, command);
  return result;
}

XrResult XRAPI_CALL layerStopHapticFeedback(XrSession session, const XrHapticActionInfo* info) {
  Next next;
  const std::shared_ptr<Instance> instance = findSession(session, &next);
  if (next.stopHapticFeedback == nullptr) return XR_ERROR_HANDLE_INVALID;
  const XrResult result = next.stopHapticFeedback(session, info);
  if (result != XR_SUCCESS || instance == nullptr || !instance->uses_library || info == nullptr) {
    return result;
  }
  const uint8_t hands = routedHands(*instance, info);
  if (hands == 0) return result;
  {
    std::lock_guard<std::mutex> lock(layerState().mutex);
    instance->untimed_rumble &= static_cast<uint8_t>(~hands);
  }
  stopHands(*instance, hands);
  return result;
}

XrResult XRAPI_CALL layerStringToPath(XrInstance handle, const char* text, XrPath* path) {
  Next next;
  const std::shared_ptr<Instance> instance = findInstance(handle, &next);
  if (next.stringToPath == nullptr) return XR_ERROR_HANDLE_INVALID;
  const XrResult result = next.stringToPath(handle, text, path);
  if (XR_SUCCEEDED(result) && instance != nullptr && text != nullptr &&
      std::strncmp(text, "/user/hand/", 11) == 0) {
    std::lock_guard<std::mutex> lock(layerState().mutex);
    instance->user_paths[*path] = userPathHand(text);
    instance->haptic_paths[*path] = hapticPathHand(text);
  }
  return result;
}

XrResult XRAPI_CALL layerSuggestInteractionProfileBindings(
    XrInstance handle, const XrInteractionProfileSuggestedBinding* suggested) {
  Next next;
  const std::shared_ptr<Instance> instance = findInstance(handle, &next);
  if (next.suggestInteractionProfileBindings == nullptr) return XR_ERROR_HANDLE_INVALID;
  const XrResult result = next.suggestInteractionProfileBindings(handle, suggested);
  if (XR_FAILED(result) || instance == nullptr || suggested == nullptr ||
      suggested->suggestedBindings == nullptr) {
    return result;
  }
  for (uint32_t i = 0; i < suggested->countSuggestedBindings; ++i) {
    const XrActionSuggestedBinding& binding = suggested->suggestedBindings[i];
    bool known;
    {
      std::lock_guard<std::mutex> lock(layerState().mutex);
      known = instance->haptic_paths.count(binding.binding) != 0;
    }
    if (!known) learnPath(*instance, binding.binding);
    std::lock_guard<std::mutex> lock(layerState().mutex);
    auto found = instance->haptic_paths.find(binding.binding);
    if (found != instance->haptic_paths.end() && found->second != 0) {
      instance->action_hands[binding.action] |= found->second;
    }
  }
  return result;
}

XrResult XRAPI_CALL layerCreateSession(XrInstance handle, const XrSessionCreateInfo* info,
                                       XrSession* session) {
  Next next;
  const std::shared_ptr<Instance> instance = findInstance(handle, &next);
  if (next.createSession == nullptr) return XR_ERROR_HANDLE_INVALID;
  const XrResult result = next.createSession(handle, info, session);
  if (XR_SUCCEEDED(result) && instance != nullptr) {
    std::lock_guard<std::mutex> lock(layerState().mutex);
    layerState().sessions[*session] = instance;
  }
  return result;
}

XrResult XRAPI_CALL layerDestroySession(XrSession session) {
  Next next;
  const std::shared_ptr<Instance> instance = findSession(session, &next);
  if (next.destroySession == nullptr) return XR_ERROR_HANDLE_INVALID;
  const XrResult result = next.destroySession(session);
  if (XR_FAILED(result) || instance == nullptr) return result;
  uint8_t rumbling;
  {
    std::lock_guard<std::mutex> lock(layerState().mutex);
    layerState().sessions.erase(session);
    rumbling = instance->untimed_rumble;
    instance->untimed_rumble = 0;
  }
  // A rumble without end must not outlive the session that started it.
  if (instance->uses_library && rumbling != 0) stopHands(*instance, rumbling);
  return result;
}

XrResult XRAPI_CALL layerDestroyInstance(XrInstance handle) {
  Next next;
  const std::shared_ptr<Instance> instance = findInstance(handle, &next);
  if (next.destroyInstance == nullptr) return XR_ERROR_HANDLE_INVALID;
  const XrResult result = next.destroyInstance(handle);
  if (XR_FAILED(result) || instance == nullptr) return result;
  uint8_t rumbling;
  {
    std::lock_guard<std::mutex> lock(layerState().mutex);
    layerState().instances.erase(handle);
    for (auto it = layerState().sessions.begin(); it != layerState().sessions.end();) {
      it = it->second == instance ? layerState().sessions.erase(it) : std::next(it);
    }
    // The loader may unload what lies below once its last instance is gone.
    if (layerState().instances.empty()) layerState().last_next = Next();
    rumbling = instance->untimed_rumble;
  }
  if (instance->uses_library) {
    if (rumbling != 0) stopHands(*instance, rumbling);
    releaseLibrary();
  }
  return result;
}

XrResult XRAPI_CALL layerGetInstanceProcAddr(XrInstance handle, const char* name,
                                             PFN_xrVoidFunction* function);

// The functions the layer puts in front of the next ones.
struct Intercept {
  const char* name;
  PFN_xrVoidFunction function;
};

const Intercept kIntercepts[] = {
    {"xrGetInstanceProcAddr", reinterpret_cast<PFN_xrVoidFunction>(&layerGetInstanceProcAddr)},
    {"xrDestroyInstance", reinterpret_cast<PFN_xrVoidFunction>(&layerDestroyInstance)},
    {"xrCreateSession", reinterpret_cast<PFN_xrVoidFunction>(&layerCreateSession)},
    {"xrDestroySession", reinterpret_cast<PFN_xrVoidFunction>(&layerDestroySession)},
    {"xrStringToPath", reinterpret_cast<PFN_xrVoidFunction>(&layerStringToPath)},
    {"xrSuggestInteractionProfileBindings",
     reinterpret_cast<PFN_xrVoidFunction>(&layerSuggestInteractionProfileBindings)},
    {"xrApplyHapticFeedback", reinterpret_cast<PFN_xrVoidFunction>(&layerApplyHapticFeedback)},
    {"xrStopHapticFeedback", reinterpret_cast<PFN_xrVoidFunction>(&layerStopHapticFeedback)},
};

// The next layer's answer, with the layer's own function in place of an
// intercepted one: what the game can get and every result stay the next's.
XrResult XRAPI_CALL layerGetInstanceProcAddr(XrInstance handle, const char* name,
                                             PFN_xrVoidFunction* function) {
  Next next;
  findInstance(handle, &next);
  if (next.getInstanceProcAddr == nullptr) return XR_ERROR_HANDLE_INVALID;
  const XrResult result = next.getInstanceProcAddr(handle, name, function);
  if (XR_FAILED(result) || name == nullptr || function == nullptr) return result;
  for (const Intercept& intercept : kIntercepts) {
    if (std::strcmp(name, intercept.name) == 0) {
      *function = intercept.function;
      break;
    }
  }
  return result;
}

template <typename Function>
void resolveNext(PFN_xrGetInstanceProcAddr gipa, XrInstance instance, const char* name,
                 Function* function) {
  PFN_xrVoidFunction found = nullptr;
  *function =
      XR_SUCCEEDED(gipa(instance, name, &found)) ? reinterpret_cast<Function>(found) : nullptr;
}

std::string describe(const Settings& settings) {
  if (!settings.enabled) return "switched off";
  std::string text = std::string("left hand -> ") + channelName(settings.channel[kLeft]) +
                     ", right hand -> " + channelName(settings.channel[kRight]) + ", kicks up to " +
                     std::to_string(settings.kick_max_ms) + " ms";
  if (settings.kick_threshold > 0) {
    text += ", amplitudes from " + std::to_string(settings.kick_threshold);
  }
  if (settings.hold_pulses) text += ", controllers held back";
  return text;
}

XrResult XRAPI_CALL layerCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                                const XrApiLayerCreateInfo* layerInfo,
                                                XrInstance* handle) {
  if (layerInfo == nullptr || layerInfo->nextInfo == nullptr ||
      layerInfo->nextInfo->nextCreateApiLayerInstance == nullptr ||
      layerInfo->nextInfo->nextGetInstanceProcAddr == nullptr) {
    return XR_ERROR_INITIALIZATION_FAILED;
  }
  // The next link sees the chain from itself on.
  XrApiLayerCreateInfo nextInfo = *layerInfo;
  nextInfo.nextInfo = layerInfo->nextInfo->next;
  const PFN_xrGetInstanceProcAddr gipa = layerInfo->nextInfo->nextGetInstanceProcAddr;
  const XrResult result = layerInfo->nextInfo->nextCreateApiLayerInstance(info, &nextInfo, handle);
  if (XR_FAILED(result)) return result;

  auto instance = std::make_shared<Instance>();
  instance->handle = *handle;
  Next& next = instance->next;
  next.getInstanceProcAddr = gipa;
  resolveNext(gipa, *handle, "xrDestroyInstance", &next.destroyInstance);
  resolveNext(gipa, *handle, "xrCreateSession", &next.createSession);
  resolveNext(gipa, *handle, "xrDestroySession", &next.destroySession);
  resolveNext(gipa, *handle, "xrStringToPath", &next.stringToPath);
  resolveNext(gipa, *handle, "xrPathToString", &next.pathToString);
  resolveNext(gipa, *handle, "xrSuggestInteractionProfileBindings",
              &next.suggestInteractionProfileBindings);
  resolveNext(gipa, *handle, "xrApplyHapticFeedback", &next.applyHapticFeedback);
  resolveNext(gipa, *handle, "xrStopHapticFeedback", &next.stopHapticFeedback);

  const char* name = info != nullptr ? info->applicationInfo.applicationName : "";
  const std::string application(name, strnlen(name, XR_MAX_APPLICATION_NAME_SIZE));
  const std::string path = configPath();
  std::string error;
  const Config config = loadConfig(path, application, &error);
  setLogPath(config.log ? logPathFor(path) : "");
  if (!error.empty()) logLine(error);
  instance->settings = config.settings;
  logLine("instance of \"" + application + "\": " + describe(config.settings) +
          (config.application_override ? " (its own entry)" : ""));
  instance->uses_library = config.settings.enabled && acquireLibrary(config);

  std::lock_guard<std::mutex> lock(layerState().mutex);
  layerState().instances[*handle] = instance;
  layerState().last_next = next;
  return result;
}

}  // namespace

}  // namespace kvr_xr

KVR_XR_EXPORT XrResult XRAPI_CALL
xrNegotiateLoaderApiLayerInterface(const XrNegotiateLoaderInfo* loaderInfo, const char* layerName,
                                   XrNegotiateApiLayerRequest* request) {
  if (loaderInfo == nullptr || request == nullptr ||
      loaderInfo->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
      loaderInfo->structVersion != kXrLoaderInfoStructVersion ||
      loaderInfo->structSize != sizeof(XrNegotiateLoaderInfo) ||
      request->structType != XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST ||
      request->structVersion != kXrApiLayerInfoStructVersion ||
      request->structSize != sizeof(XrNegotiateApiLayerRequest) ||
      loaderInfo->minInterfaceVersion > kXrLoaderInterfaceVersion ||
      loaderInfo->maxInterfaceVersion < kXrLoaderInterfaceVersion ||
      XR_VERSION_MAJOR(loaderInfo->maxApiVersion) < 1 ||
      XR_VERSION_MAJOR(loaderInfo->minApiVersion) > 1) {
    return XR_ERROR_INITIALIZATION_FAILED;
  }
  if (layerName != nullptr && std::strcmp(layerName, kvr_xr::kLayerName) != 0) {
    return XR_ERROR_INITIALIZATION_FAILED;
  }
  request->layerInterfaceVersion = kXrLoaderInterfaceVersion;
  request->layerApiVersion = XR_CURRENT_API_VERSION;
  request->getInstanceProcAddr = &kvr_xr::layerGetInstanceProcAddr;
  request->createApiLayerInstance = &kvr_xr::layerCreateApiLayerInstance;
  return XR_SUCCESS;
}
