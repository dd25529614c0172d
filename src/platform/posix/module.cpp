#include "platform/module.h"

#include <dlfcn.h>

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

}  // namespace kvr::platform
