#include "platform/module.h"

#include <windows.h>

namespace kvr::platform {

void pinModule() {
  // Pinning is idempotent; the handle needs no release.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&pinModule)), &self);
}

}  // namespace kvr::platform
