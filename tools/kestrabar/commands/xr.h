// What the two xr subcommands share: the layer's manifests where the OpenXR
// loader looks for them, and the try run.
#pragma once

#include <string>
#include <vector>

namespace kestrabar {

struct LayerManifest {
  std::string path;      // the manifest file
  std::string library;   // its library_path as written
  std::string resolved;  // the library file it names ("" for a bare name)
  bool enabled = true;   // Windows: the registry value is 0
};

// The layer's manifests in the loader's implicit-layer folders (Linux) or
// registry key (Windows), in the loader's order.
std::vector<LayerManifest> findLayerManifests();

// xr try: an OpenXR instance and session of `application` through the
// system's loader, the installed layer and our headless runtime, on
// simulated devices. Returns the tool's exit code.
int runXrTry(const std::string& application);

}  // namespace kestrabar
