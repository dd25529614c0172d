/*
 * Wraps the host library's C calls in plain C++: opening and closing the library file, routing its
 * log, and turning its event queue into a device list. The platform and KESTRABARVR_USE_SIMULATOR
 * are settled at compile time, so one build knows a single library file name. Device state reaches
 * the list through DeviceList::Poll, which drains the queue and finds or creates records with
 * Find. The status and log functions keep no state here and pass straight through to the library.
 */
#include "KestrabarVRCore.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX // Unreal's own code uses min and max
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace KestrabarVRCore
{

#if KESTRABARVR_USE_SIMULATOR
#define KESTRABARVR_STEM "KestrabarVR_API_x64_sim"
#else
#define KESTRABARVR_STEM "KestrabarVR_API_x64"
#endif

#if defined(_WIN32)

const char* LibraryFileName()
{
    return KESTRABARVR_STEM ".dll";
}

void* Load(const std::string& folder, std::string* error)
{
    const std::string path = folder + "\\" + LibraryFileName();
    // The first call only measures: with length -1 it counts the UTF-16 units including the
    // closing null, and 0 means the conversion failed, which leaves wide as an empty name.
    const int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<size_t>(units) : 1, L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], units);
    HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr && error != nullptr)
    {
        *error = path + " could not be loaded (error " + std::to_string(GetLastError()) + ")";
    }
    return reinterpret_cast<void*>(module);
}

void Unload(void* handle)
{
    if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
}

#else

const char* LibraryFileName()
{
    return "lib" KESTRABARVR_STEM ".so";
}

void* Load(const std::string& folder, std::string* error)
{
    // The copy the game's binary was linked with, found by its soname.
    void* handle = dlopen("lib" KESTRABARVR_STEM ".so.1", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD opens nothing new, yet a hit still raises the reference count, so this handle
    // needs its own Unload too.
    if (handle != nullptr) return handle;
    const std::string path = folder + "/" + LibraryFileName();
    handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr && error != nullptr)
    {
        // dlerror clears the message as it returns it, so one result is kept for both the test and
        // the text.
        const char* why = dlerror();
        *error = path + " could not be loaded: " + (why != nullptr ? why : "dlopen failed");
    }
    return handle;
}

void Unload(void* handle)
{
    if (handle != nullptr) dlclose(handle);
}

#endif

void SetLogSink(LogSink sink, void* context, int32_t min_level)
{
    KestrabarSetLogHandler(sink, context, min_level);
}

LogVerbosity VerbosityOf(int32_t level)
{
    if (level <= KESTRABAR_LOG_TRACE) return LogVerbosity::Verbose;
    if (level == KESTRABAR_LOG_INFO) return LogVerbosity::Log;
    if (level == KESTRABAR_LOG_WARNING) return LogVerbosity::Warning;
    return LogVerbosity::Error; // and any level a newer library adds above
}

#if KESTRABARVR_USE_SIMULATOR
// After a call with 2 has succeeded, a call with 3 adds only "KestrabarVR 0003" and returns 1; a
// smaller count adds nothing and returns 0.
int EnsureSimulatedDevices(int count)
{
    static std::mutex lock;
    static int added = 0; // by this function, in this process
    std::lock_guard<std::mutex> hold(lock);
    const int before = added;
    while (added < count)
    {
        char name[32];
        std::snprintf(name, sizeof name, "KestrabarVR %04d", added + 1);
        const int id = KestrabarSimAddDevice(name, 0);
        // A refusal leaves added as it was, so the next call tries the same number again.
        if (id < 0) break;
        KestrabarSimSetBattery(id, 80);
        ++added;
    }
    return added - before;
}
#endif

std::vector<KestrabarEvent> DeviceList::Poll()
{
    std::vector<KestrabarEvent> taken;
    KestrabarEvent event;
    std::memset(&event, 0, sizeof event);
    // KestrabarPollEvent refuses a struct whose size is too small, and its false would look like
    // an empty queue here.
    event.size = sizeof event;
    while (KestrabarPollEvent(&event))
    {
        // Without this test an event that carries no name would make Find add a nameless record.
        const bool named = event.device[0] != '\0';
        switch (event.type)
        {
        case KESTRABAR_EVENT_DEVICE_REGISTERED:
            if (named) Find(event.device);
            break;
        case KESTRABAR_EVENT_DEVICE_LINKED:
            if (named) Find(event.device).linked = true;
            break;
        case KESTRABAR_EVENT_DEVICE_UNLINKED:
            if (named) Find(event.device).linked = false;
            break;
        case KESTRABAR_EVENT_BATTERY:
            if (named) Find(event.device).battery = event.value;
            break;
        case KESTRABAR_EVENT_LOST:
            // The event's value is a count, so one event can raise the total by more than one.
            m_lost += event.value;
            break;
        default:
            break;
        }
        taken.push_back(event);
        event.size = sizeof event;
    }
    return taken;
}

// A miss appends an unlinked record with battery -1. The reference points into m_devices and a
// later push_back may move the storage, so use it at once and don't keep it.
Device& DeviceList::Find(const char* name)
{
    for (Device& device : m_devices)
    {
        if (device.name == name) return device;
    }
    m_devices.push_back(Device());
    m_devices.back().name = name;
    return m_devices.back();
}

KestrabarStatus Status()
{
    KestrabarStatus status;
    std::memset(&status, 0, sizeof status);
    // Set after the memset, which would otherwise wipe it; KestrabarGetStatus refuses a size below
    // its own.
    status.size = sizeof status;
    KestrabarGetStatus(&status);
    return status;
}

const char* StateName(int32_t state)
{
    switch (state)
    {
    case KESTRABAR_STATE_UNINITIALISED:
        return "Uninitialised";
    case KESTRABAR_STATE_SEARCHING:
        return "Searching";
    case KESTRABAR_STATE_LINKED:
        return "Linked";
    case KESTRABAR_STATE_COMPANION:
        return "Companion";
    case KESTRABAR_STATE_NO_RADIO:
        return "NoRadio";
    case KESTRABAR_STATE_NO_SERVICE:
        return "NoService";
    case KESTRABAR_STATE_PAUSED:
        return "Paused";
    default:
        return "Unknown";
    }
}

} // namespace KestrabarVRCore
