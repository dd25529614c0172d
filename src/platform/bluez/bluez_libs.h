// libsystemd (sd-bus) and libbluetooth (SDP), opened when the backend first
// needs them, as the Windows backend opens bthprops.cpl: the library then
// loads on a machine that has neither, and a device search there fails with
// kErrorLibraryMissing and a text that names the missing package.
#pragma once

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <systemd/sd-bus.h>

#include <cerrno>

namespace kvr::platform::bluez {

// Error code of an operation that could not open one of the libraries.
constexpr int kErrorLibraryMissing = ELIBACC;

// The functions the backend calls: sd-bus from libsystemd, SDP from libbluetooth.
// clang-format off
#define KVR_SD_BUS_FUNCTIONS(X)     \
  X(sd_bus_open_system)             \
  X(sd_bus_is_ready)                \
  X(sd_bus_process)                 \
  X(sd_bus_wait)                    \
  X(sd_bus_close_unref)             \
  X(sd_bus_call)                    \
  X(sd_bus_error_free)              \
  X(sd_bus_error_is_set)            \
  X(sd_bus_error_has_name)          \
  X(sd_bus_message_new_method_call) \
  X(sd_bus_message_unref)           \
  X(sd_bus_message_enter_container) \
  X(sd_bus_message_exit_container)  \
  X(sd_bus_message_read_basic)      \
  X(sd_bus_message_peek_type)       \
  X(sd_bus_message_skip)
#define KVR_SDP_FUNCTIONS(X)     \
  X(sdp_connect)                 \
  X(sdp_close)                   \
  X(sdp_uuid16_create)           \
  X(sdp_list_append)             \
  X(sdp_list_free)               \
  X(sdp_service_search_attr_req) \
  X(sdp_get_access_protos)       \
  X(sdp_get_proto_port)          \
  X(sdp_record_free)
// clang-format on

// The functions the backend calls, each named as in its library.
struct Libraries {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is the member's name, not an expression
#define KVR_MEMBER(name) decltype(&::name) name = nullptr;
  KVR_SD_BUS_FUNCTIONS(KVR_MEMBER)
  KVR_SDP_FUNCTIONS(KVR_MEMBER)
#undef KVR_MEMBER
};

// Both libraries, opened and resolved at the first call that finds them; null
// while one of them cannot be opened (missingReason() then says which). A
// failure is tried again at the next call, so a package installed while the
// game runs is taken then. No lock is held while a library is opened: two
// threads that race both open it, one copy is kept. Safe from any thread.
const Libraries* libraries();

// One line for a player, static: which package is missing (or too old) and
// how to install it, as the last failed libraries() found; "" before any
// failure. Reads one atomic: safe from any thread at any time.
const char* missingReason();

// The loaded libraries, for code that runs only after libraries() succeeded.
const Libraries& loaded();

}  // namespace kvr::platform::bluez
