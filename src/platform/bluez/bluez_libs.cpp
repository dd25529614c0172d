#include "platform/bluez/bluez_libs.h"

#include <dlfcn.h>

#include <atomic>
#include <new>

namespace kvr::platform::bluez {

namespace {

struct Library {
  const char* soname;
  const char* package;
};
constexpr Library kSystemd{"libsystemd.so.0", "libsystemd0"};
constexpr Library kBluetooth{"libbluetooth.so.3", "libbluetooth3"};

// Set once both libraries are open and every function resolved; never
// freed, so a pointer taken from it stays valid for good.
std::atomic<const Libraries*> g_loaded{nullptr};

void* open(const Library& library, std::string* missing) {
  void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && missing != nullptr) {
    if (!missing->empty()) *missing += " and ";
    *missing += std::string(library.soname) + " (Debian package " + library.package + ")";
  }
  return handle;
}

template <typename Function>
bool resolve(void* handle, const char* name, Function* out) {
  *out = reinterpret_cast<Function>(dlsym(handle, name));
  return *out != nullptr;
}

}  // namespace

const Libraries* libraries(std::string* missing) {
  const Libraries* current = g_loaded.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  std::string absent;
  void* systemd = open(kSystemd, &absent);
  void* bluetooth = open(kBluetooth, &absent);
  auto* fresh = new (std::nothrow) Libraries;
  bool complete = fresh != nullptr && systemd != nullptr && bluetooth != nullptr;
  if (fresh == nullptr && absent.empty()) absent = "no memory to load libsystemd and libbluetooth";
#define KVR_RESOLVE(library, name)                                                               \
  if (complete && !resolve(library, #name, &fresh->name)) {                                      \
    complete = false;                                                                            \
    absent = std::string(#name) + " in " + (library == systemd ? kSystemd : kBluetooth).soname + \
             " (a version too old)";                                                             \
  }
#define KVR_RESOLVE_SD_BUS(name) KVR_RESOLVE(systemd, name)
#define KVR_RESOLVE_SDP(name) KVR_RESOLVE(bluetooth, name)
  KVR_SD_BUS_FUNCTIONS(KVR_RESOLVE_SD_BUS)
  KVR_SDP_FUNCTIONS(KVR_RESOLVE_SDP)
#undef KVR_RESOLVE_SDP
#undef KVR_RESOLVE_SD_BUS
#undef KVR_RESOLVE
  if (!complete) {
    delete fresh;
    if (systemd != nullptr) dlclose(systemd);
    if (bluetooth != nullptr) dlclose(bluetooth);
    if (missing != nullptr) *missing = absent;
    return nullptr;
  }
  const Libraries* expected = nullptr;
  if (!g_loaded.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    // Another thread was first: keep its copy (the handles only drop a
    // reference of the same libraries).
    delete fresh;
    dlclose(systemd);
    dlclose(bluetooth);
    return expected;
  }
  return fresh;
}

const Libraries& loaded() { return *g_loaded.load(std::memory_order_acquire); }

}  // namespace kvr::platform::bluez
