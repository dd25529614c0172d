#include "platform/bluez/bluez_libs.h"

#include <dlfcn.h>

#include <atomic>
#include <new>

namespace kvr::platform::bluez {

namespace {

// A test build gives names no machine has, to be a machine without them.
#ifndef KVR_LIBSYSTEMD_SONAME
#define KVR_LIBSYSTEMD_SONAME "libsystemd.so.0"
#endif
#ifndef KVR_LIBBLUETOOTH_SONAME
#define KVR_LIBBLUETOOTH_SONAME "libbluetooth.so.3"
#endif
constexpr const char* kSystemd = KVR_LIBSYSTEMD_SONAME;
constexpr const char* kBluetooth = KVR_LIBBLUETOOTH_SONAME;

// Set once both libraries are open and every function resolved; never
// freed, so a pointer taken from it stays valid for good.
std::atomic<const Libraries*> g_loaded{nullptr};
std::atomic<const char*> g_missing{""};

void* open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

template <typename Function>
bool resolve(void* handle, const char* name, Function* out) {
  *out = reinterpret_cast<Function>(dlsym(handle, name));
  return *out != nullptr;
}

// Why the libraries cannot be used, for the player.
const char* reasonFor(bool systemd, bool bluetooth) {
  if (!systemd && !bluetooth) {
    return "libsystemd0 and libbluetooth3 are not installed (libsystemd.so.0 and "
           "libbluetooth.so.3 cannot be opened): install them (apt-get install libsystemd0 "
           "libbluetooth3)";
  }
  if (!systemd) {
    return "libsystemd0 is not installed (libsystemd.so.0 cannot be opened): install it "
           "(apt-get install libsystemd0)";
  }
  if (!bluetooth) {
    return "libbluetooth3 is not installed (libbluetooth.so.3 cannot be opened): install it "
           "(apt-get install libbluetooth3)";
  }
  return "libsystemd.so.0 or libbluetooth.so.3 lacks a function this library needs: update "
         "libsystemd0 and libbluetooth3";
}

}  // namespace

const Libraries* libraries() {
  const Libraries* current = g_loaded.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  void* systemd = open(kSystemd);
  void* bluetooth = open(kBluetooth);
  auto* fresh = new (std::nothrow) Libraries;
  bool complete = fresh != nullptr && systemd != nullptr && bluetooth != nullptr;
#define KVR_RESOLVE_SD_BUS(name) complete = complete && resolve(systemd, #name, &fresh->name);
#define KVR_RESOLVE_SDP(name) complete = complete && resolve(bluetooth, #name, &fresh->name);
  KVR_SD_BUS_FUNCTIONS(KVR_RESOLVE_SD_BUS)
  KVR_SDP_FUNCTIONS(KVR_RESOLVE_SDP)
#undef KVR_RESOLVE_SDP
#undef KVR_RESOLVE_SD_BUS
  if (!complete) {
    // Out of memory is not a missing package: say nothing new then.
    if (fresh != nullptr) {
      g_missing.store(reasonFor(systemd != nullptr, bluetooth != nullptr),
                      std::memory_order_release);
    }
    delete fresh;
    if (systemd != nullptr) dlclose(systemd);
    if (bluetooth != nullptr) dlclose(bluetooth);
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

const char* missingReason() { return g_missing.load(std::memory_order_acquire); }

const Libraries& loaded() { return *g_loaded.load(std::memory_order_acquire); }

}  // namespace kvr::platform::bluez
