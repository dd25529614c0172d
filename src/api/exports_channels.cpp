// Channel assignment and the JSON document exports.
//
// The bool results leave the library as 32-bit 0 or 1, and the bool
// argument of SetChannelAutoFilling is read from its low 8 bits only: a host
// may read a bool result as a 32-bit integer (as .NET does by default) or
// pass an integer for the argument, and the upper bits of those registers
// are not defined for a C bool. The public header keeps declaring them bool,
// which is the low byte of the same register; its declarations are renamed
// here so that these definitions can state the widths they really use.
#define AddToChannel AddToChannel_declared_bool
#define RemoveFromChannel RemoveFromChannel_declared_bool
#define InitChannels InitChannels_declared_bool
#define SetChannelAutoFilling SetChannelAutoFilling_declared_bool
#include "KestrabarVR_API.h"
#undef AddToChannel
#undef RemoveFromChannel
#undef InitChannels
#undef SetChannelAutoFilling

#include <cstring>
#include <vector>

#include "api/export_guard.h"
#include "bluetooth/bluetooth_manager.h"
#include "channels/channel_assignment.h"
#include "channels/channel_documents.h"
#include "session/session.h"

using namespace kvr;

namespace {

// The GetDevices lookup: after initialisation "IsAlive : %d\n", then
// "get instance \n" and the current manager, or "no get instance \n" and
// null.
// The registry of `manager`, null without one.
const DeviceRegistry* registryOf(const BluetoothManager* manager) {
  return manager != nullptr ? &manager->registry() : nullptr;
}

BluetoothManager* devicesLookup() {
  BluetoothManager* manager = guardedManager();
  if (manager != nullptr) {
    logWide(LogLevel::kTrace, u"get instance \n");
  } else {
    logWide(LogLevel::kTrace, u"no get instance \n");
  }
  return manager;
}

// What GetDevices hands out without a manager: one empty collection of
// lists, allocated once and never freed, so every host pointer to it stays
// valid.
std::vector<ChannelList*>* emptyCollection() {
  static auto* const empty = new std::vector<ChannelList*>();
  return empty;
}

std::u16string hostName(const char* name) { return deviceNameFromHost(name, std::strlen(name)); }

}  // namespace

extern "C" {

// A null name, an id other than 0 and 2..7, or no manager (before
// initialisation or while the companion application holds the devices):
// false, nothing changes.
KESTRABARVR_API int32_t AddToChannel(int32_t channel, const char* name) {
  return noThrow<int32_t>(0, [&]() -> int32_t {
    BluetoothManager* manager = session::manager();
    if (manager == nullptr || name == nullptr) return 0;
    return addToChannel(manager->registry(), channel, hostName(name).c_str()) ? 1 : 0;
  });
}

KESTRABARVR_API int32_t RemoveFromChannel(int32_t channel, const char* name) {
  return noThrow<int32_t>(0, [&]() -> int32_t {
    BluetoothManager* manager = session::manager();
    if (manager == nullptr || name == nullptr) return 0;
    return removeFromChannel(manager->registry(), channel, hostName(name).c_str()) ? 1 : 0;
  });
}

KESTRABARVR_API void ClearChannel(int32_t channel) {
  noThrow([&] {
    if (BluetoothManager* manager = session::manager()) clearChannel(manager->registry(), channel);
  });
}

KESTRABARVR_API void SetChannelAutoFilling(uint32_t enabled) {
  noThrow([&] {
    if (BluetoothManager* manager = guardedManager())
      manager->registry().setAutoFilling((enabled & 0xFF) != 0);
  });
}

KESTRABARVR_API char* ListChannels(void) {
  return noThrow<char*>(nullptr,
                        [&] { return toTaskMemory(channelDocument(registryOf(devicesLookup()))); });
}

KESTRABARVR_API char* ListConnectedKestrabar(void) {
  return noThrow<char*>(
      nullptr, [&] { return toTaskMemory(connectedDocument(registryOf(session::manager()))); });
}

KESTRABARVR_API int32_t InitChannels(const char* document) {
  return noThrow<int32_t>(0, [&]() -> int32_t {
    if (document == nullptr) return 0;
    Assignment assignment;
    switch (readAssignment(document, std::strlen(document), assignment)) {
      case AssignmentRead::kNotParsed:
        return 0;
      case AssignmentRead::kWrongShape:
        logNarrow(LogLevel::kWarning,
                  "Dll interface : channel document of the wrong shape ignored\n");
        return 0;
      case AssignmentRead::kRead:
        break;
    }
    // With no manager the assignment cannot be applied: false, nothing changed.
    BluetoothManager* manager = devicesLookup();
    if (manager == nullptr) return 0;
    applyAssignment(manager->registry(), assignment, session::initialized());
    return 1;
  });
}

KESTRABARVR_API void* GetDevices(void) {
  return noThrow<void*>(nullptr, [&]() -> void* {
    BluetoothManager* manager = devicesLookup();
    if (manager == nullptr) return emptyCollection();
    return const_cast<void*>(manager->registry().deviceCollection());
  });
}

// The first device of the global channel; null with no manager or an empty
// global channel.
KESTRABARVR_API KestrabarDevice GetFirstDevice(void) {
  return noThrow<KestrabarDevice>(nullptr, [&]() -> KestrabarDevice {
    BluetoothManager* manager = devicesLookup();
    if (manager == nullptr) return nullptr;
    const auto global = manager->registry().snapshot(kChannelGlobal);
    if (global.empty()) return nullptr;
    return reinterpret_cast<KestrabarDevice>(global.front());
  });
}

}  // extern "C"
