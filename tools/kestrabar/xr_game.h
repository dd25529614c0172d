// A small OpenXR game as kestrabar xr try and the layer's tests play it:
// an instance with XR_MND_headless, the system, a running headless session,
// one action set with a vibration action on both hands, bound through the
// simple controller profile, and pulses. Every OpenXR call's result is kept,
// in order, so two runs can be compared. The calls go through the
// xrGetInstanceProcAddr it is given: the loader linked in (the tests) or
// loaded at run time (the tool).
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

namespace kvr_xr_game {

// An OpenXR struct with its type set and every other member zero.
template <typename Struct>
Struct make(XrStructureType type) {
  // The zeroed `next` matters as much as the type: OpenXR reads it as a chain of further structs,
  // and null ends that chain.
  Struct value{};
  value.type = type;
  return value;
}

// True when a module whose file name holds `fragment` is loaded.
inline bool moduleLoaded(const char* fragment) {
#if defined(_WIN32)
  // GetModuleHandleA matches a whole module name, not a part of one, so exactly two names are
  // tried: for "abc", abc.dll and abc_sim.dll. It only looks up modules already in the process and
  // loads nothing.
  const std::string name = std::string(fragment) + ".dll";
  return GetModuleHandleA(name.c_str()) != nullptr ||
         GetModuleHandleA((std::string(fragment) + "_sim.dll").c_str()) != nullptr;
#else
  // A mapped library shows up here by its path, so a substring search finds it. If the file can't
  // be opened, the loop never runs and the answer is false.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
#endif
}

enum class Hand { kLeft, kRight, kBoth };  // kBoth: the null subaction path

// The OpenXR functions the game calls.
struct XrFunctions {
  // Null until resolved: the XrApp constructor fills CreateInstance, and create() fills the rest
  // once there is an instance.
  PFN_xrApplyHapticFeedback ApplyHapticFeedback = nullptr;
  PFN_xrAttachSessionActionSets AttachSessionActionSets = nullptr;
  PFN_xrBeginSession BeginSession = nullptr;
  PFN_xrCreateAction CreateAction = nullptr;
  PFN_xrCreateActionSet CreateActionSet = nullptr;
  PFN_xrCreateInstance CreateInstance = nullptr;
  PFN_xrCreateSession CreateSession = nullptr;
  PFN_xrDestroyInstance DestroyInstance = nullptr;
  PFN_xrDestroySession DestroySession = nullptr;
  PFN_xrEndSession EndSession = nullptr;
  PFN_xrGetSystem GetSystem = nullptr;
  PFN_xrStopHapticFeedback StopHapticFeedback = nullptr;
  PFN_xrStringToPath StringToPath = nullptr;
  PFN_xrSuggestInteractionProfileBindings SuggestInteractionProfileBindings = nullptr;
};

// Call create() first and go on only if it returned true: pulse(), stop(), endSession() and
// destroySession() use the resolved pointers without a null check. A second create() overwrites
// the handles, so destroy() has to come before it.
class XrApp {
 public:
#if !defined(XR_NO_PROTOTYPES)
  XrApp() : XrApp(&xrGetInstanceProcAddr) {}
#endif
  explicit XrApp(PFN_xrGetInstanceProcAddr getInstanceProcAddr)
      : m_get_instance_proc_addr(getInstanceProcAddr) {
    // xrCreateInstance can be looked up without an instance; the functions create() resolves need
    // one. The default initializers of m_xr have already run when this body starts, so they don't
    // wipe the pointer.
    resolve(XR_NULL_HANDLE, "xrCreateInstance", &m_xr.CreateInstance);
  }
  // A copy would hold the same handles, and both destructors would destroy them.
  XrApp(const XrApp&) = delete;
  XrApp& operator=(const XrApp&) = delete;
  ~XrApp() { destroy(); }

  // Creates everything up to a running session; false at the first failure.
  bool create(const std::string& application) {
    auto info = make<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    // The name field is a fixed array: snprintf cuts a longer name to fit and still terminates it.
    // Going through "%s" keeps a percent sign in the name from being read as a format.
    std::snprintf(info.applicationInfo.applicationName, sizeof info.applicationInfo.applicationName,
                  "%s", application.c_str());
    info.applicationInfo.applicationVersion = 1;
    std::snprintf(info.applicationInfo.engineName, sizeof info.applicationInfo.engineName,
                  "kvr test");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    // Headless mode allows a session without a graphics binding, which is why the session info
    // below leaves `next` null. A runtime without the extension refuses the instance, and create()
    // stops there.
    const char* extensions[] = {XR_MND_HEADLESS_EXTENSION_NAME};
    info.enabledExtensionCount = 1;
    info.enabledExtensionNames = extensions;
    if (m_xr.CreateInstance == nullptr) {
      // Leaves a line in the transcript although no such call failed by itself, so a run that
      // stops here still shows why: "xrGetInstanceProcAddr = -7".
      check("xrGetInstanceProcAddr", XR_ERROR_FUNCTION_UNSUPPORTED);
      return false;
    }
    // From here on a failure returns with the handles made so far still held; destroy() or the
    // destructor releases them.
    if (!check("xrCreateInstance", m_xr.CreateInstance(&info, &m_instance))) return false;
    resolve(m_instance, "xrApplyHapticFeedback", &m_xr.ApplyHapticFeedback);
    resolve(m_instance, "xrAttachSessionActionSets", &m_xr.AttachSessionActionSets);
    resolve(m_instance, "xrBeginSession", &m_xr.BeginSession);
    resolve(m_instance, "xrCreateAction", &m_xr.CreateAction);
    resolve(m_instance, "xrCreateActionSet", &m_xr.CreateActionSet);
    resolve(m_instance, "xrCreateSession", &m_xr.CreateSession);
    resolve(m_instance, "xrDestroyInstance", &m_xr.DestroyInstance);
    resolve(m_instance, "xrDestroySession", &m_xr.DestroySession);
    resolve(m_instance, "xrEndSession", &m_xr.EndSession);
    resolve(m_instance, "xrGetSystem", &m_xr.GetSystem);
    resolve(m_instance, "xrStopHapticFeedback", &m_xr.StopHapticFeedback);
    resolve(m_instance, "xrStringToPath", &m_xr.StringToPath);
    resolve(m_instance, "xrSuggestInteractionProfileBindings",
            &m_xr.SuggestInteractionProfileBindings);
    // All or nothing: one missing function ends create() before a session exists. That lets the
    // other methods, and destroy() for a non-null session, call through these pointers unchecked.
    if (m_xr.ApplyHapticFeedback == nullptr || m_xr.AttachSessionActionSets == nullptr ||
        m_xr.BeginSession == nullptr || m_xr.CreateAction == nullptr ||
        m_xr.CreateActionSet == nullptr || m_xr.CreateSession == nullptr ||
        m_xr.DestroyInstance == nullptr || m_xr.DestroySession == nullptr ||
        m_xr.EndSession == nullptr || m_xr.GetSystem == nullptr ||
        m_xr.StopHapticFeedback == nullptr || m_xr.StringToPath == nullptr ||
        m_xr.SuggestInteractionProfileBindings == nullptr) {
      check("xrGetInstanceProcAddr", XR_ERROR_FUNCTION_UNSUPPORTED);
      return false;
    }

    auto system = make<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    system.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    if (!check("xrGetSystem", m_xr.GetSystem(m_instance, &system, &m_system))) return false;
    auto session = make<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    session.systemId = m_system;
    if (!check("xrCreateSession", m_xr.CreateSession(m_instance, &session, &m_session)))
      return false;

    // The hand paths are needed before the action, which lists them. A failure on the left skips
    // the right, so the transcript then holds one xrStringToPath line, not two.
    if (!path("/user/hand/left", &m_left) || !path("/user/hand/right", &m_right)) return false;
    auto set = make<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::snprintf(set.actionSetName, sizeof set.actionSetName, "gameplay");
    std::snprintf(set.localizedActionSetName, sizeof set.localizedActionSetName, "Gameplay");
    if (!check("xrCreateActionSet", m_xr.CreateActionSet(m_instance, &set, &m_set))) return false;
    auto action = make<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
    action.actionType = XR_ACTION_TYPE_VIBRATION_OUTPUT;
    std::snprintf(action.actionName, sizeof action.actionName, "recoil");
    std::snprintf(action.localizedActionName, sizeof action.localizedActionName, "Recoil");
    const XrPath hands[] = {m_left, m_right};
    // Declaring both hands here is what lets a later pulse name just one of them through its
    // subaction path.
    action.countSubactionPaths = 2;
    action.subactionPaths = hands;
    if (!check("xrCreateAction", m_xr.CreateAction(m_set, &action, &m_action))) return false;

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
    // Bindings have to be suggested before the action sets are attached; once they are attached,
    // the runtime refuses further suggestions.
    if (!check("xrSuggestInteractionProfileBindings",
               m_xr.SuggestInteractionProfileBindings(m_instance, &suggested))) {
      return false;
    }
    auto attach = make<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
    attach.countActionSets = 1;
    attach.actionSets = &m_set;
    if (!check("xrAttachSessionActionSets", m_xr.AttachSessionActionSets(m_session, &attach))) {
      return false;
    }
    auto begin = make<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
    begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    return check("xrBeginSession", m_xr.BeginSession(m_session, &begin));
  }

  // `duration` is in nanoseconds, so 100 ms is 100000000, and `amplitude` goes through without a
  // range check. `type` changes only the tag: the struct sent keeps the XrHapticVibration layout,
  // so a caller can see how another tag is answered.
  XrResult pulse(Hand hand, XrDuration duration, float amplitude,
                 XrStructureType type = XR_TYPE_HAPTIC_VIBRATION) {
    auto vibration = make<XrHapticVibration>(type);
    vibration.duration = duration;
    vibration.frequency = XR_FREQUENCY_UNSPECIFIED;
    vibration.amplitude = amplitude;
    const XrHapticActionInfo info = actionInfo(hand);
    // The header type shares the leading `type` and `next` members with XrHapticVibration; the
    // receiver tells from `type` what follows.
    const XrResult result = m_xr.ApplyHapticFeedback(
        m_session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&vibration));
    check("xrApplyHapticFeedback", result);
    return result;
  }

  XrResult stop(Hand hand) {
    const XrHapticActionInfo info = actionInfo(hand);
    const XrResult result = m_xr.StopHapticFeedback(m_session, &info);
    check("xrStopHapticFeedback", result);
    return result;
  }

  // Ends the session (pulses then fail as a runtime fails them) or destroys
  // everything.
  XrResult endSession() {
    // m_session is kept whatever the result, so pulses can still be sent on it and
    // destroySession() or destroy() still has a handle to release.
    const XrResult result = m_xr.EndSession(m_session);
    check("xrEndSession", result);
    return result;
  }

  XrResult destroySession() {
    const XrResult result = m_xr.DestroySession(m_session);
    check("xrDestroySession", result);
    // Cleared even if the call failed, so that destroy() doesn't destroy the same session again.
    m_session = XR_NULL_HANDLE;
    return result;
  }

  void destroy() {
    // The session goes before the instance it belongs to. The action set and action have no
    // destroy call of their own; they go with the instance.
    if (m_session != XR_NULL_HANDLE) check("xrDestroySession", m_xr.DestroySession(m_session));
    // An instance can exist without this pointer, when create() failed to resolve it, hence the
    // extra test.
    if (m_instance != XR_NULL_HANDLE && m_xr.DestroyInstance != nullptr) {
      check("xrDestroyInstance", m_xr.DestroyInstance(m_instance));
    }
    // Makes a repeated call do nothing, so the destructor after an explicit destroy() adds no
    // transcript lines.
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
  template <typename Function>
  void resolve(XrInstance instance, const char* name, Function* function) {
    // Stores null when there is no lookup function or the lookup fails. Nothing is recorded here;
    // create() adds a single line for whatever is missing.
    PFN_xrVoidFunction found = nullptr;
    *function = m_get_instance_proc_addr != nullptr &&
                        XR_SUCCEEDED(m_get_instance_proc_addr(instance, name, &found))
                    ? reinterpret_cast<Function>(found)
                    : nullptr;
  }

  // Game threads may pulse at once.
  bool check(const char* call, XrResult result) {
    // Lines are ordered by who gets the lock after its call returned, so pulses from several
    // threads may be listed in another order than they began.
    std::lock_guard<std::mutex> lock(m_results_mutex);
    m_results.push_back(std::string(call) + " = " + std::to_string(static_cast<int>(result)));
    // Non-negative results count as success, not just XR_SUCCESS (0): XR_SESSION_LOSS_PENDING, 3,
    // passes too.
    return XR_SUCCEEDED(result);
  }

  bool path(const char* text, XrPath* path) {
    // The transcript line doesn't name the path; a complete create() leaves five of them, all
    // reading "xrStringToPath = 0" when each returns XR_SUCCESS.
    return check("xrStringToPath", m_xr.StringToPath(m_instance, text, path));
  }

  XrHapticActionInfo actionInfo(Hand hand) const {
    auto info = make<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
    info.action = m_action;
    // The null path addresses the action without a hand filter, so one call reaches both bindings.
    info.subactionPath = hand == Hand::kLeft    ? m_left
                         : hand == Hand::kRight ? m_right
                                                : XR_NULL_PATH;
    return info;
  }

  PFN_xrGetInstanceProcAddr m_get_instance_proc_addr = nullptr;
  XrFunctions m_xr;
  XrInstance m_instance = XR_NULL_HANDLE;
  XrSystemId m_system = XR_NULL_SYSTEM_ID;
  XrSession m_session = XR_NULL_HANDLE;
  XrActionSet m_set = XR_NULL_HANDLE;
  XrAction m_action = XR_NULL_HANDLE;
  XrPath m_left = XR_NULL_PATH;
  XrPath m_right = XR_NULL_PATH;
  // Covers the results only. pulse() reads m_session without a lock, so pulses on other threads
  // must have returned before destroySession() or destroy() clears it.
  std::mutex m_results_mutex;
  std::vector<std::string> m_results;  // guarded by m_results_mutex
};

}  // namespace kvr_xr_game
