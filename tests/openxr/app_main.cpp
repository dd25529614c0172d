// kvr_xr_app: the test application as a process. It plays one fixed game
// through the OpenXR loader (a session, pulses on each hand and both, a
// stop, a pulse after the session ended) and prints the result of every
// call, then whether the layer and a KestrabarVR library were loaded. Run
// with and without the layer, the printed calls must be the same.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xr_app.h"

int main(int argc, char** argv) {
  using kvr_xr_test::Hand;
  const std::string application = argc > 1 ? argv[1] : "kvr test app";
  // "misuse": one pulse with a broken struct type, which a validation layer
  // must report (the tests' proof that its report is read).
  const bool misuse = argc > 2 && std::string(argv[2]) == "misuse";
  bool loaded_layer = false;
  bool loaded_library = false;
  {
    kvr_xr_test::XrApp app;
    if (app.create(application)) {
      app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 0.8f);
      if (misuse) app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 0.8f, XR_TYPE_UNKNOWN);
      app.pulse(Hand::kLeft, 500000000, 0.5f);
      app.pulse(Hand::kLeft, XR_INFINITE_DURATION, 0.4f);
      app.stop(Hand::kLeft);
      app.pulse(Hand::kBoth, 20000000, 1.0f);
      app.endSession();
      app.pulse(Hand::kRight, XR_MIN_HAPTIC_DURATION, 1.0f);
    }
    loaded_layer = kvr_xr_test::moduleLoaded("XrApiLayer_kestrabar");
    loaded_library = kvr_xr_test::moduleLoaded("KestrabarVR_API_x64");
    app.destroy();
    std::fputs(app.transcript().c_str(), stdout);
  }
  std::printf("layer loaded: %d\nlibrary loaded: %d\n", loaded_layer ? 1 : 0,
              loaded_library ? 1 : 0);
  return 0;
}
