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
std::atomic<bool> g_terminating{false};

}  // namespace

bool processTerminating() { return g_terminating.load(); }

void setProcessExitHandler(ProcessExitHandler handler) { g_exit_handler = handler; }

}  // namespace kvr::platform

// The loader calls this with its lock held. At process termination
// (`reserved` not null) every other thread is already gone: only the
// handler runs, which takes no lock and waits for nothing. A FreeLibrary
// (`reserved` null) stops nothing: the library is pinned once it runs, so
// that detach comes only before any thread of the library started.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    // Set before the C runtime's exit handlers of this DLL run (after this
    // function returns): the log's flush must not wait for a writer that
    // the system has ended.
    kvr::platform::g_terminating = true;
    if (auto handler = kvr::platform::g_exit_handler.exchange(nullptr)) handler(true);
  }
  return TRUE;
}
