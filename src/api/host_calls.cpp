#include "api/host_calls.h"

#include <atomic>

namespace kvr {

namespace {

// Since the library was loaded; a shutdown does not reset them.
std::atomic<uint32_t> g_initialisations{0};
std::atomic<uint32_t> g_log_settings{0};

}  // namespace

void countInitialisationCall() { g_initialisations.fetch_add(1); }

void countLogSettingCall() { g_log_settings.fetch_add(1); }

HostCalls hostCalls() { return {g_initialisations.load(), g_log_settings.load()}; }

}  // namespace kvr
