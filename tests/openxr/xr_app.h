// A small OpenXR application as a game drives haptics: an instance with
// XR_MND_headless, the system, a running headless session, one action set
// with a vibration action on both hands, bound through the simple
// controller profile. Every OpenXR call's result is kept, in order, so two
// runs can be compared.
#pragma once

#include <openxr/openxr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kvr_xr_test {

#if defined(KVR_XR_RUNTIME_JSON)
// What the loader and the layer read in the tests and the benchmark: the
// test runtime, the build tree's layer manifest and no implicit layer of the
// machine's; the layer loads the simulator build. The build gives the paths.
inline void useTestEnvironment() {
  setenv("XR_RUNTIME_JSON", KVR_XR_RUNTIME_JSON, 1);
  setenv("XDG_DATA_HOME", KVR_XR_DATA_DIR, 1);
  setenv("XDG_DATA_DIRS", KVR_XR_EMPTY_DIR, 1);
  setenv("XDG_CONFIG_DIRS", KVR_XR_EMPTY_DIR, 1);
  setenv("KESTRABAR_XR_LIBRARY", KVR_XR_SIM_LIBRARY, 1);
  for (const char* name : {"XR_ENABLE_API_LAYERS", "XR_API_LAYER_PATH", "KVR_XR_RUNTIME_RECORD",
                           "DISABLE_XR_APILAYER_KESTRABAR_HAPTICS"}) {
    unsetenv(name);
  }
}
#endif

// An OpenXR struct with its type set and every other member zero.
template <typename Struct>
Struct make(XrStructureType type) {
  Struct value{};
  value.type = type;
  return value;
}

// True when a module whose file name holds `fragment` is loaded.
inline bool moduleLoaded(const char* fragment) {
#if defined(_WIN32)
  const std::string name = std::string(fragment) + ".dll";
  return GetModuleHandleA(name.c_str()) != nullptr ||
         GetModuleHandleA((std::string(fragment) + "_sim.dll").c_str()) != nullptr;
#else
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
#endif
}

enum class Hand { kLeft, kRight, kBoth };  // kBoth: the null subaction path

class XrApp {
 public:
  XrApp() = default;
  XrApp(const XrApp&) = delete;
  XrApp& operator=(const XrApp&) = delete;
  ~XrApp() { destroy(); }

  // Creates everything up to a running session; false at the first failure.
  bool create(const std::string& application) {
    auto info = make<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::snprintf(info.applicationInfo.applicationName, sizeof info.applicationInfo.applicationName,
                  "%s", application.c_str());
    info.applicationInfo.applicationVersion = 1;
    std::snprintf(info.applicationInfo.engineName, sizeof info.applicationInfo.engineName,
                  "kvr test");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    const char* extensions[] = {XR_MND_HEADLESS_EXTENSION_NAME};
    info.enabledExtensionCount = 1;
    info.enabledExtensionNames = extensions;
    if (!check("xrCreateInstance", xrCreateInstance(&info, &m_instance))) return false;

    auto system = make<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    system.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    if (!check("xrGetSystem", xrGetSystem(m_instance, &system, &m_system))) return false;
    auto session = make<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    session.systemId = m_system;
    if (!check("xrCreateSession", xrCreateSession(m_instance, &session, &m_session))) return false;

    if (!path("/user/hand/left", &m_left) || !path("/user/hand/right", &m_right)) return false;
    auto set = make<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::snprintf(set.actionSetName, sizeof set.actionSetName, "gameplay");
    std::snprintf(set.localizedActionSetName, sizeof set.localizedActionSetName, "Gameplay");
    if (!check("xrCreateActionSet", xrCreateActionSet(m_instance, &set, &m_set))) return false;
    auto action = make<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
    action.actionType = XR_ACTION_TYPE_VIBRATION_OUTPUT;
    std::snprintf(action.actionName, sizeof action.actionName, "recoil");
    std::snprintf(action.localizedActionName, sizeof action.localizedActionName, "Recoil");
    const XrPath hands[] = {m_left, m_right};
    action.countSubactionPaths = 2;
    action.subactionPaths = hands;
    if (!check("xrCreateAction", xrCreateAction(m_set, &action, &m_action))) return false;

    XrPath profile, left_haptic, right_haptic;
    if (!path("/interaction_profiles/khr/simple_controller", &profile) ||
        !path("/user/hand/left/output/haptic", &left_haptic) ||
        !path("/user/hand/right/output/haptic", &right_haptic)) {
      return false;
    }
    const XrActionSuggestedBinding bindings[] = {{m_action, left_haptic}, {m_action, right_haptic}};
    auto suggested =
        make<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
    suggested.interactionProfile = profile;
    suggested.countSuggestedBindings = 2;
    suggested.suggestedBindings = bindings;
    if (!check("xrSuggestInteractionProfileBindings",
               xrSuggestInteractionProfileBindings(m_instance, &suggested))) {
      return false;
    }
    auto attach = make<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
    attach.countActionSets = 1;
    attach.actionSets = &m_set;
    if (!check("xrAttachSessionActionSets", xrAttachSessionActionSets(m_session, &attach))) {
      return false;
    }
    auto begin = make<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
    begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    return check("xrBeginSession", xrBeginSession(m_session, &begin));
  }

  XrResult pulse(Hand hand, XrDuration duration, float amplitude,
                 XrStructureType type = XR_TYPE_HAPTIC_VIBRATION) {
    auto vibration = make<XrHapticVibration>(type);
    vibration.duration = duration;
    vibration.frequency = XR_FREQUENCY_UNSPECIFIED;
    vibration.amplitude = amplitude;
    const XrHapticActionInfo info = actionInfo(hand);
    const XrResult result = xrApplyHapticFeedback(
        m_session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&vibration));
    check("xrApplyHapticFeedback", result);
    return result;
  }

  XrResult stop(Hand hand) {
    const XrHapticActionInfo info = actionInfo(hand);
    const XrResult result = xrStopHapticFeedback(m_session, &info);
    check("xrStopHapticFeedback", result);
    return result;
  }

  // Ends the session (pulses then fail as a runtime fails them) or destroys
  // everything.
  XrResult endSession() {
    const XrResult result = xrEndSession(m_session);
    check("xrEndSession", result);
    return result;
  }

  XrResult destroySession() {
    const XrResult result = xrDestroySession(m_session);
    check("xrDestroySession", result);
    m_session = XR_NULL_HANDLE;
    return result;
  }

  void destroy() {
    if (m_session != XR_NULL_HANDLE) check("xrDestroySession", xrDestroySession(m_session));
    if (m_instance != XR_NULL_HANDLE) check("xrDestroyInstance", xrDestroyInstance(m_instance));
    m_session = XR_NULL_HANDLE;
    m_instance = XR_NULL_HANDLE;
  }

  XrInstance instance() const { return m_instance; }
  XrSession session() const { return m_session; }
  // "name = result" for every call so far, one a line.
  std::string transcript() {
    std::lock_guard<std::mutex> lock(m_results_mutex);
    std::string text;
    for (const std::string& line : m_results) text += line + "\n";
    return text;
  }

 private:
  // Game threads may pulse at once.
  bool check(const char* call, XrResult result) {
    std::lock_guard<std::mutex> lock(m_results_mutex);
    m_results.push_back(std::string(call) + " = " + std::to_string(static_cast<int>(result)));
    return XR_SUCCEEDED(result);
  }

  bool path(const char* text, XrPath* path) {
    return check("xrStringToPath", xrStringToPath(m_instance, text, path));
  }

  XrHapticActionInfo actionInfo(Hand hand) const {
    auto info = make<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
    info.action = m_action;
    info.subactionPath = hand == Hand::kLeft    ? m_left
                         : hand == Hand::kRight ? m_right
                                                : XR_NULL_PATH;
    return info;
  }

  XrInstance m_instance = XR_NULL_HANDLE;
  XrSystemId m_system = XR_NULL_SYSTEM_ID;
  XrSession m_session = XR_NULL_HANDLE;
  XrActionSet m_set = XR_NULL_HANDLE;
  XrAction m_action = XR_NULL_HANDLE;
  XrPath m_left = XR_NULL_PATH;
  XrPath m_right = XR_NULL_PATH;
  std::mutex m_results_mutex;
  std::vector<std::string> m_results;  // guarded by m_results_mutex
};

}  // namespace kvr_xr_test
