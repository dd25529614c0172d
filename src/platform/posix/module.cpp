#include "platform/module.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace kvr::platform {

void pinModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Opening our own file again with RTLD_NODELETE marks the loaded object
    // as never to be unloaded; RTLD_NOLOAD finds the copy already loaded.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pinModule), &info) == 0 || info.dli_fname == nullptr) {
      return;
    }
    // The handle is kept on purpose: it is the pin.
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

namespace {

std::atomic<ProcessExitHandler> g_exit_handler{nullptr};

void runExitHandler() {
  if (ProcessExitHandler handler = g_exit_handler.exchange(nullptr)) handler(false);
}

}  // namespace

bool processTerminating() { return false; }

void setProcessExitHandler(ProcessExitHandler handler) {
  g_exit_handler = handler;
  // Registered with the first handler, after the log's own exit step (the
  // first log line comes before), so the devices are stopped first.
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(runExitHandler); });
}

}  // namespace kvr::platform
