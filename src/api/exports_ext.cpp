// The extension set: status, the device snapshot, events, the log callback,
// shutdown and the version. Each reads what the library's threads last saw
// and copies it into the caller's struct; none waits but the shutdown.
#include <cstring>
#include <string>

#include "KestrabarVR_Ext.h"
#include "api/export_guard.h"
#include "api/host_calls.h"
#include "api/lifecycle.h"
#include "api/status.h"
#include "base/events.h"
#include "base/text.h"
#include "bluetooth/bluetooth_manager.h"
#include "log/log.h"
#include "protocol/channel_model.h"
#include "session/session.h"

namespace kvr {
namespace {

// The channel bits of a device (channelBit, withRiflePairBit).
uint32_t channelBits(const std::vector<std::vector<KestrabarVRDevice*>>& lists,
                     const KestrabarVRDevice* device) {
  // One bit per list that holds the device, so a device in two channels gets two bits.
  uint32_t bits = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    for (const KestrabarVRDevice* member : lists[i]) {
      if (member == device) {
        // The lists come in the order of kCollectionOrder, so a list's index gives its channel.
        // The two must stay in step or devices report wrong channels.
        bits |= channelBit(kCollectionOrder[i]);
        break;
      }
    }
  }
  // Done after the loop because it works on the bits gathered from all the lists.
  return withRiflePairBit(bits);
}

void fillDevice(KestrabarDeviceInfo* info, const KestrabarVRDevice* device, uint32_t channels) {
  const std::string name = toUtf8(device->name());
  // Clears what the caller's buffer held before, so no old characters remain after a shorter name.
  std::memset(info->name, 0, sizeof info->name);
  // Cut like the events' names: a host reading UTF-8 sees whole characters.
  copyUtf8Cut(info->name, sizeof info->name, name.data(), name.size());
  info->linked = device->linked();
  // True only while the device is linked, whereas battery is copied regardless, so a host should
  // look at this flag before using the level.
  info->battery_read = info->linked && device->batteryRead();
  info->battery = device->battery();
  info->channels = channels;
  info->device = reinterpret_cast<KestrabarDevice>(const_cast<KestrabarVRDevice*>(device));
}

// The library's event kinds are the public ones, value for value, and an
// event's texts fit the host's struct as they are copied.
constexpr bool sameKind(events::Type ours, KestrabarEventType theirs) {
  return static_cast<int32_t>(ours) == static_cast<int32_t>(theirs);
}
// KestrabarPollEvent copies the type as a bare number, so a value changed in just one of the two
// enums must stop the build.
static_assert(sameKind(events::kRegistered, KESTRABAR_EVENT_DEVICE_REGISTERED));
static_assert(sameKind(events::kLinked, KESTRABAR_EVENT_DEVICE_LINKED));
static_assert(sameKind(events::kUnlinked, KESTRABAR_EVENT_DEVICE_UNLINKED));
static_assert(sameKind(events::kBattery, KESTRABAR_EVENT_BATTERY));
static_assert(sameKind(events::kState, KESTRABAR_EVENT_STATE));
static_assert(sameKind(events::kCompanionTookOver, KESTRABAR_EVENT_COMPANION_TOOK_OVER));
static_assert(sameKind(events::kCompanionGaveBack, KESTRABAR_EVENT_COMPANION_GAVE_BACK));
static_assert(sameKind(events::kTrigger, KESTRABAR_EVENT_TRIGGER));
static_assert(sameKind(events::kLost, KESTRABAR_EVENT_LOST));
// The memcpy calls in KestrabarPollEvent take their length from the host's fields; a shorter
// source array would be read past its end.
static_assert(sizeof(events::Event::device) == sizeof(KestrabarEvent::device));
static_assert(sizeof(events::Event::text) == sizeof(KestrabarEvent::text));

}  // namespace
}  // namespace kvr

using namespace kvr;

extern "C" {

KESTRABARVR_API KestrabarBool KestrabarGetStatus(KestrabarStatus* status) {
  return noThrow<KestrabarBool>(false, [&]() -> KestrabarBool {
    // The caller fills in size beforehand. A smaller struct is refused untouched, since writing
    // all the fields would run past its end; a larger one is accepted.
    if (status == nullptr || status->size < sizeof(KestrabarStatus)) return false;
    computeStatus(status);
    return true;
  });
}

// Returns how many devices there are, not how many were written: with 3 devices and a capacity of
// 2 it fills 2 and returns 3. A null array with capacity 0 just asks for the count, and -1 means
// bad arguments.
KESTRABARVR_API int32_t KestrabarGetDevices(KestrabarDeviceInfo* devices, int32_t capacity) {
  return noThrow<int32_t>(-1, [&]() -> int32_t {
    if (capacity < 0 || (devices == nullptr && capacity > 0)) return -1;
    // The caller's elements may be larger (a newer header): step by the
    // size the first one gives.
    const uint32_t stride = capacity > 0 ? devices[0].size : 0;
    if (capacity > 0 && stride < sizeof(KestrabarDeviceInfo)) return -1;
    if (!session::initialized()) return 0;
    const BluetoothManager* manager = session::manager();
    if (manager == nullptr) return 0;
    const auto lists = manager->registry().snapshotAll();
    // This last list decides which devices are reported; the other lists only add to their channel
    // bits.
    const auto& global = lists.back();
    auto* out = reinterpret_cast<unsigned char*>(devices);
    for (size_t i = 0; i < global.size() && i < static_cast<size_t>(capacity); ++i) {
      // Steps in bytes because indexing the typed pointer would use this build's size: with a
      // stride of 200 the third element starts at byte 400.
      auto* info = reinterpret_cast<KestrabarDeviceInfo*>(out + i * stride);
      // Each element must state its own size, not just the first. On a -1 from here the elements
      // before it are already filled.
      if (info->size < sizeof(KestrabarDeviceInfo)) return -1;
      fillDevice(info, global[i], channelBits(lists, global[i]));
    }
    return static_cast<int32_t>(global.size());
  });
}

KESTRABARVR_API KestrabarBool KestrabarPollEvent(KestrabarEvent* event) {
  return noThrow<KestrabarBool>(false, [&]() -> KestrabarBool {
    if (event == nullptr || event->size < sizeof(KestrabarEvent)) return false;
    events::Event taken;
    // Polling into a local leaves the host's struct unchanged when the queue is empty. The copy
    // below goes field by field and never writes size.
    if (!events::poll(&taken)) return false;
    event->type = taken.type;
    event->seconds = taken.seconds;
    std::memcpy(event->device, taken.device, sizeof event->device);
    event->value = taken.value;
    std::memcpy(event->text, taken.text, sizeof event->text);
    return true;
  });
}

KESTRABARVR_API void KestrabarSetLogCallback(KestrabarLogFn fn, void* user) {
  // Counted before the guarded part, so a call that passes a null function counts as well.
  countLogSettingCall();
  noThrow([&] { logSetCallback(fn, user); });
}

KESTRABARVR_API void KestrabarSetLogHandler(KestrabarLogHandler fn, void* user, int32_t min_level) {
  countLogSettingCall();
  noThrow([&] { logSetHandler(fn, user, min_level); });
}

KESTRABARVR_API KestrabarBool KestrabarGetHostCalls(KestrabarHostCalls* calls) {
  return noThrow<KestrabarBool>(false, [&]() -> KestrabarBool {
    if (calls == nullptr || calls->size < sizeof(KestrabarHostCalls)) return false;
    // Both figures are taken from this one copy of the counters.
    const HostCalls counted = hostCalls();
    calls->initialisations = counted.initialisations;
    calls->log_settings = counted.log_settings;
    return true;
  });
}

KESTRABARVR_API void KestrabarShutdown(void) {
  noThrow([&] { shutdownLibrary(); });
}

// Touches no session, so it works before initialisation and after shutdown.
KESTRABARVR_API const char* KestrabarVersion(void) { return KESTRABARVR_VERSION_STR; }

}  // extern "C"
