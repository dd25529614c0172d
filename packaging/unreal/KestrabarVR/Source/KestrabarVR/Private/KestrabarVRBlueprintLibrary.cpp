/*
 * Gives Blueprints static functions over the native library, converting between Unreal's types and
 * the library's own. Functions that call the library first ask whether it is loaded, and otherwise
 * do nothing or return an empty, zero or -1 answer, so a Blueprint needs no check of its own.
 * Device state has one source, GDevices: PollEvents feeds it and GetDevices copies it out, so a
 * caller has to poll regularly for the list to stay current.
 */
#include "KestrabarVRBlueprintLibrary.h"

#include "KestrabarVRCore.h"
#include "KestrabarVRModule.h"
#include "KestrabarVRSettings.h"

namespace
{
// The device list the events build, on the game thread.
KestrabarVRCore::DeviceList GDevices;

// Blueprints have no narrower integer to pass, so the range is forced here. A bare cast would
// wrap, turning 300 into 44 and a mistaken -1 into full power; clamped, they give 255 and 0.
uint8 Power(int32 Value)
{
    return static_cast<uint8>(FMath::Clamp(Value, 0, 255));
}
} // namespace

void UKestrabarVRBlueprintLibrary::InitRifle()
{
    if (!FKestrabarVRModule::IsLibraryLoaded()) return;
#if KESTRABARVR_USE_SIMULATOR
    // Once per process: the simulator keeps its devices across sessions.
    const UKestrabarVRSettings* Settings = GetDefault<UKestrabarVRSettings>();
    // The simulator is set up before the library's own InitRifle runs, so its time scale and
    // devices are already there when that call starts.
    KestrabarSimSetTimeScale(Settings->SimulatorTimeScale);
    KestrabarVRCore::EnsureSimulatedDevices(Settings->SimulatedDevices);
#endif
    ::InitRifle();
}

int32 UKestrabarVRBlueprintLibrary::AddSimulatedDevice(const FString& Name, int32 Battery)
{
#if KESTRABARVR_USE_SIMULATOR
    if (!FKestrabarVRModule::IsLibraryLoaded()) return -1;
    const int32 Id = KestrabarSimAddDevice(TCHAR_TO_UTF8(*Name), 0);
    // A negative id means that no device was added, so there is no battery to set; the id still
    // goes back to the caller.
    if (Id >= 0) KestrabarSimSetBattery(Id, FMath::Clamp(Battery, 0, 100));
    return Id;
#else
    UE_LOG(LogKestrabarVR, Warning, TEXT("AddSimulatedDevice does nothing outside the Editor (no simulator)"));
    return -1;
#endif
}

void UKestrabarVRBlueprintLibrary::Kick(int32 PowerValue, EKestrabarChannel Channel)
{
    if (FKestrabarVRModule::IsLibraryLoaded()) ::KickChannel(Power(PowerValue), static_cast<int32>(Channel));
}

void UKestrabarVRBlueprintLibrary::Rumble(int32 PowerValue, float Seconds, EKestrabarChannel Channel)
{
    // A negative duration is raised to 0 before it reaches the library; Shot does the same.
    if (FKestrabarVRModule::IsLibraryLoaded())
        ::RumbleChannel(Power(PowerValue), FMath::Max(Seconds, 0.f), static_cast<int32>(Channel));
}

void UKestrabarVRBlueprintLibrary::Shot(int32 KickPower, int32 RumblePower, float Seconds, EKestrabarChannel Channel)
{
    if (FKestrabarVRModule::IsLibraryLoaded())
        ::ShotChannel(Power(KickPower), Power(RumblePower), FMath::Max(Seconds, 0.f), static_cast<int32>(Channel));
}

int32 UKestrabarVRBlueprintLibrary::GetBatteryLevel()
{
    return FKestrabarVRModule::IsLibraryLoaded() ? ::GetBatteryLevel() : 0;
}

EKestrabarState UKestrabarVRBlueprintLibrary::GetStatus(int32& Linked, FString& Reason)
{
    // Both outputs are set before the early return, so a Blueprint never reads leftovers from an
    // earlier call when the library isn't loaded.
    Linked = 0;
    Reason = FString();
    if (!FKestrabarVRModule::IsLibraryLoaded()) return EKestrabarState::Uninitialised;
    const KestrabarStatus Status = KestrabarVRCore::Status();
    Linked = Status.linked;
    Reason = UTF8_TO_TCHAR(Status.reason);
    return static_cast<EKestrabarState>(Status.state);
}

TArray<FKestrabarEventInfo> UKestrabarVRBlueprintLibrary::PollEvents()
{
    TArray<FKestrabarEventInfo> Events;
    if (!FKestrabarVRModule::IsLibraryLoaded()) return Events;
    // Polling also updates the device list held in GDevices. Call it on the game thread, as
    // GDevices has no lock here.
    for (const KestrabarEvent& Event : GDevices.Poll())
    {
        FKestrabarEventInfo& Info = Events.AddDefaulted_GetRef();
        Info.Type = Event.type;
        Info.Seconds = static_cast<float>(Event.seconds);
        Info.Device = UTF8_TO_TCHAR(Event.device);
        Info.Value = Event.value;
        Info.Text = UTF8_TO_TCHAR(Event.text);
    }
    return Events;
}

TArray<FKestrabarDevice> UKestrabarVRBlueprintLibrary::GetDevices()
{
    TArray<FKestrabarDevice> Devices;
    // Reads the list as the last poll left it and makes no call for new events. It needs no check
    // for the library, since without any poll the list is simply what GDevices holds.
    for (const KestrabarVRCore::Device& Device : GDevices.Devices())
    {
        FKestrabarDevice& Info = Devices.AddDefaulted_GetRef();
        Info.Name = UTF8_TO_TCHAR(Device.name.c_str());
        Info.bLinked = Device.linked;
        Info.Battery = Device.battery;
    }
    return Devices;
}

void UKestrabarVRBlueprintLibrary::Shutdown()
{
    if (FKestrabarVRModule::IsLibraryLoaded()) KestrabarShutdown();
}
