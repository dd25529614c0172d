#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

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
// The process that set the handler. A forked child inherits the atexit
// list, the device sockets and locks that parent threads held at the fork;
// its exit must neither stop the parent's devices nor wait on those locks.
std::atomic<pid_t> g_handler_process{0};

void runExitHandler() {
  if (getpid() != g_handler_process.load()) return;
  if (ProcessExitHandler handler = g_exit_handler.exchange(nullptr)) handler(false);
}

}  // namespace

bool processTerminating() { return false; }

void setProcessExitHandler(ProcessExitHandler handler) {
  g_handler_process = getpid();
  g_exit_handler = handler;
  // Registered with the first handler, after the log's own exit step (the
  // first log line comes before), so the devices are stopped first.
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(runExitHandler); });
}

}  // namespace kvr::platform
