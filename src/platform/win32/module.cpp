#include "platform/module.h"

#include <windows.h>

#include <atomic>

namespace kvr::platform {

void pinModule() {
  // Pinning is idempotent; the handle needs no release.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&pinModule)), &self);
}

namespace {

std::atomic<ProcessExitHandler> g_exit_handler{nullptr};

}  // namespace

void setProcessExitHandler(ProcessExitHandler handler) { g_exit_handler = handler; }

}  // namespace kvr::platform

// The loader calls this with its lock held. At process termination
// (`reserved` not null) every other thread is already gone: only the
// handler runs, which takes no lock and waits for nothing. A FreeLibrary
// (`reserved` null) stops nothing: the library is pinned once it runs, so
// that detach comes only before any thread of the library started.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    if (auto handler = kvr::platform::g_exit_handler.exchange(nullptr)) handler(true);
  }
  return TRUE;
}
