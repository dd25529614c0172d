// Loads the simulator build with global symbols, as a host (or a plugin
// loader) may, then the product library locally, and initialises the
// product: its InitRifle must initialise the product itself, not the
// library whose InitPersonalized came first in the global scope.
// Usage: symbol_binding_probe SIMULATOR PRODUCT; exit 0 when bound right.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

template <typename Fn>
Fn symbol(void* library, const char* name) {
  void* found = dlsym(library, name);
  if (found == nullptr) {
    std::fprintf(stderr, "no %s: %s\n", name, dlerror());
    std::exit(3);
  }
  return reinterpret_cast<Fn>(found);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  setenv("KESTRABAR_LOG", "off", 1);
  void* sim = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
  void* product = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (sim == nullptr || product == nullptr) {
    std::fprintf(stderr, "cannot load: %s\n", dlerror());
    return 3;
  }
  symbol<void (*)(double)>(sim, "KestrabarSimSetTimeScale")(20);
  const std::string pipe = "kvr-binding-" + std::to_string(getpid());
  symbol<int (*)(const char*)>(sim, "KestrabarSimSetPipeName")(pipe.c_str());
  const int device =
      symbol<int (*)(const char*, int)>(sim, "KestrabarSimAddDevice")("KestrabarVR 0001", 0);

  symbol<void (*)()>(product, "InitRifle")();

  // The product has a manager now: its document lists channels.
  char* channels = symbol<char* (*)()>(product, "ListChannels")();
  const bool product_initialised =
      channels != nullptr && std::strstr(channels, "\"channels\" : null") == nullptr;
  std::free(channels);
  // The simulator was never initialised: its device is never linked.
  const bool sim_linked =
      symbol<int (*)(int, int)>(sim, "KestrabarSimWaitLinked")(device, 1000) == 0;
  std::printf("product initialised: %d, simulator linked its device: %d\n", product_initialised,
              sim_linked);
  return product_initialised && !sim_linked ? 0 : 1;
}
