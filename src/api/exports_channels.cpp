// Channel assignment and JSON document exports.
// Placeholders until the channel configuration lands.
#include "KestrabarVR_API.h"
#include "api/export_guard.h"

using namespace kvr;

extern "C" {

KESTRABARVR_API bool AddToChannel(int32_t, const char*) { return false; }
KESTRABARVR_API bool RemoveFromChannel(int32_t, const char*) { return false; }
KESTRABARVR_API void ClearChannel(int32_t) {}
KESTRABARVR_API void SetChannelAutoFilling(bool) {}
KESTRABARVR_API char* ListChannels(void) { return nullptr; }
KESTRABARVR_API char* ListConnectedKestrabar(void) { return nullptr; }
KESTRABARVR_API bool InitChannels(const char*) { return false; }
KESTRABARVR_API void* GetDevices(void) { return nullptr; }
KESTRABARVR_API KestrabarDevice GetFirstDevice(void) { return nullptr; }

}  // extern "C"
