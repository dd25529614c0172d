// The test application's game (tools/kestrabar/xr_game.h, shared with
// kestrabar xr try) and the environment the tests and the benchmark give the
// loader and the layer.
#pragma once

#include <cstdlib>

#include "xr_game.h"

namespace kvr_xr_test {

#if defined(KVR_XR_RUNTIME_JSON)
// What the loader and the layer read in the tests and the benchmark: our
// headless runtime, the build tree's layer manifest and no implicit layer of the
// machine's; the layer loads the simulator build. The build gives the paths.
inline void useTestEnvironment() {
  setenv("XR_RUNTIME_JSON", KVR_XR_RUNTIME_JSON, 1);
  setenv("XDG_DATA_HOME", KVR_XR_DATA_DIR, 1);
  setenv("XDG_DATA_DIRS", KVR_XR_EMPTY_DIR, 1);
  setenv("XDG_CONFIG_DIRS", KVR_XR_EMPTY_DIR, 1);
  setenv("KESTRABAR_XR_LIBRARY", KVR_XR_SIM_LIBRARY, 1);
  for (const char* name : {"XR_ENABLE_API_LAYERS", "XR_API_LAYER_PATH", "KVR_XR_RUNTIME_RECORD",
                           "DISABLE_XR_APILAYER_KESTRABAR_HAPTICS"}) {
    unsetenv(name);
  }
}
#endif

using kvr_xr_game::Hand;
using kvr_xr_game::make;
using kvr_xr_game::moduleLoaded;
using kvr_xr_game::XrApp;

}  // namespace kvr_xr_test
