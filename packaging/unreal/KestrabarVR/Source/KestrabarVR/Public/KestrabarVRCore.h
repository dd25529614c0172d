// The plugin's plain C++ over the KestrabarVR host library: loading it from
// the plugin's folder, the log into a sink, a device list kept from the
// events, and the state's name. No Unreal header: the same code builds and
// runs outside Unreal (the SDK's tests do that on Linux and under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KestrabarVR_Ext.h"
#if KESTRABARVR_USE_SIMULATOR
#include "KestrabarVR_Sim.h"
#endif

namespace KestrabarVRCore
{

// The library file this build calls: the simulator build when
// KESTRABARVR_USE_SIMULATOR is 1 (Editor targets), else the product.
const char* LibraryFileName();

// Makes the library callable, from the plugin's binaries folder `folder`
// (UTF-8). Windows: loads folder\<LibraryFileName()> by its full path, so
// the delay-loaded imports bind to that file. Linux: the library is linked;
// this takes the copy already loaded (by its soname), else opens
// folder/<LibraryFileName()>. Returns the handle, or null with `error` set.
void* Load(const std::string& folder, std::string* error);

// Lets go of the handle Load gave (the library stays pinned once
// initialised: call KestrabarShutdown first to end its threads).
void Unload(void* handle);

// Every log line of the library at `min_level` or above (a
// KestrabarLogLevel) to `sink`, with its level and without its line breaks,
// on the library's log writer thread, until SetLogSink(nullptr, nullptr)
// returns. The default leaves out the lines of every command (trace).
using LogSink = void (*)(void* context, int32_t level, const char* line);
void SetLogSink(LogSink sink, void* context, int32_t min_level = KESTRABAR_LOG_INFO);

// How the module shows a line of each level in the Output Log.
enum class LogVerbosity
{
    Verbose, // trace: the lines of every command
    Log,     // info
    Warning, // a failure the library tries again
    Error    // a failure it cannot recover from
};
LogVerbosity VerbosityOf(int32_t level);

#if KESTRABARVR_USE_SIMULATOR
// Adds simulated devices "KestrabarVR 0001", "KestrabarVR 0002", ... (battery
// 80) until this process has `count` of them from here; the simulator keeps
// them across sessions, so a second call adds only what is missing. Returns
// how many it added.
int EnsureSimulatedDevices(int count);
#endif

struct Device
{
    std::string name;
    bool linked = false;
    int battery = -1; // -1 until a level was read
};

// A device list kept from the library's events; poll it on one thread (the
// game thread), once a frame.
class DeviceList
{
public:
    // Takes every queued event, updates the list and returns the events taken.
    std::vector<KestrabarEvent> Poll();
    const std::vector<Device>& Devices() const { return m_devices; }
    // Events the library dropped while its queue was full (LOST events).
    int64_t Lost() const { return m_lost; }

private:
    Device& Find(const char* name);
    std::vector<Device> m_devices;
    int64_t m_lost = 0;
};

// The library's status now (cheap: every frame is fine).
KestrabarStatus Status();

// "Linked", "NoService", ...: the name of a KestrabarState.
const char* StateName(int32_t state);

} // namespace KestrabarVRCore
