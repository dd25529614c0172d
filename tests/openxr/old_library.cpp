// A stand-in for a library of version 1.1, as the layer may meet one beside
// it: the exports the layer uses then, and no KestrabarSetLogHandler nor
// KestrabarGetHostCalls. Every call is a line through the log callback,
// with the line breaks of that version, so a test sees which reached it.
#include <cstdint>
#include <mutex>

#include "KestrabarVR_Ext.h"

namespace {

std::mutex g_mutex;
KestrabarLogFn g_callback = nullptr;
void* g_user = nullptr;
bool g_initialised = false;

void log(const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_callback != nullptr) g_callback(g_user, text);
}

}  // namespace

extern "C" {

KESTRABARVR_API void InitPersonalized(const int32_t*) {
  g_initialised = true;
  log("\n\nBluetooth : 1.1 library initialised\n");
}

KESTRABARVR_API void KickChannel(uint8_t power, int32_t channel) {
  (void)power;
  (void)channel;
  log("Bluetooth : sent successful to the 1.1 device.\n");
}

KESTRABARVR_API void RumbleChannel(uint8_t, float, int32_t) {
  log("Bluetooth : sent successful to the 1.1 device.\n");
}

KESTRABARVR_API void KestrabarSetLogCallback(KestrabarLogFn fn, void* user) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_callback = fn;
  g_user = user;
}

KESTRABARVR_API KestrabarBool KestrabarGetStatus(KestrabarStatus* status) {
  if (status == nullptr || status->size < sizeof(KestrabarStatus)) return false;
  *status = KestrabarStatus{};
  status->size = sizeof *status;
  status->state = g_initialised ? KESTRABAR_STATE_SEARCHING : KESTRABAR_STATE_UNINITIALISED;
  return true;
}

KESTRABARVR_API void KestrabarShutdown(void) {
  log("Dll interface : 1.1 library shut down\n");
  g_initialised = false;
}

KESTRABARVR_API const char* KestrabarVersion(void) { return "1.1.0"; }

}  // extern "C"
