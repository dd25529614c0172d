/*
 * Defines the process-wide atomics, constant-initialised so they are valid before any dynamic
 * initialiser runs.
 */
#include "api/globals.h"

namespace kvr {

std::atomic<bool> g_initialized{false};
std::atomic<BluetoothManager*> g_bluetooth_manager{nullptr};
std::atomic<PipeManager*> g_pipe_manager{nullptr};
std::atomic<bool> g_trigger_listening{false};

}  // namespace kvr
