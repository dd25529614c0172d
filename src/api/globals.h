// Process-wide state of the library. All zero when the library is loaded;
// atomics, because host threads and workers read them while the pipe
// watcher replaces the manager.
#pragma once

#include <atomic>

namespace kvr {

class BluetoothManager;
class PipeManager;

extern std::atomic<bool> g_initialized;
extern std::atomic<BluetoothManager*> g_bluetooth_manager;
extern std::atomic<PipeManager*> g_pipe_manager;
extern std::atomic<bool> g_trigger_listening;

}  // namespace kvr
