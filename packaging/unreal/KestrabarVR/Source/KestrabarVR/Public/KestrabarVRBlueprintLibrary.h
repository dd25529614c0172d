// Blueprint nodes over the KestrabarVR library: initialisation, kick, rumble
// and shot per channel, battery, status, the devices and the events, and
// simulated devices in the Editor.
#pragma once

#include "CoreMinimal.h"
#include "Kismet/BlueprintFunctionLibrary.h"
#include "KestrabarVRBlueprintLibrary.generated.h"

UENUM(BlueprintType)
enum class EKestrabarChannel : uint8
{
    All = 0,
    Rifle = 1, // rifleBolt, then rifleButt
    RifleButt = 2,
    RifleBolt = 3,
    Pistol1 = 4,
    Pistol2 = 5,
    Other = 6,
    Vest = 7
};

UENUM(BlueprintType)
enum class EKestrabarState : uint8
{
    Uninitialised = 0,
    Searching = 1,
    Linked = 2,
    Companion = 3,
    NoRadio = 4,
    NoService = 5,
    Paused = 6
};

USTRUCT(BlueprintType)
struct FKestrabarDevice
{
    GENERATED_BODY()
    UPROPERTY(BlueprintReadOnly, Category = "KestrabarVR") FString Name;
    UPROPERTY(BlueprintReadOnly, Category = "KestrabarVR") bool bLinked = false;
    UPROPERTY(BlueprintReadOnly, Category = "KestrabarVR") int32 Battery = -1; // -1: not read yet
};

USTRUCT(BlueprintType)
struct FKestrabarEventInfo
{
    GENERATED_BODY()
    UPROPERTY(BlueprintReadOnly, Category = "KestrabarVR") int32 Type = 0; // a KestrabarEventType
    UPROPERTY(BlueprintReadOnly, Category = "KestrabarVR") float Seconds = 0.f;
    UPROPERTY(BlueprintReadOnly, Category = "KestrabarVR") FString Device;
    UPROPERTY(BlueprintReadOnly, Category = "KestrabarVR") int32 Value = 0;
    UPROPERTY(BlueprintReadOnly, Category = "KestrabarVR") FString Text;
};

UCLASS()
class KESTRABARVR_API UKestrabarVRBlueprintLibrary : public UBlueprintFunctionLibrary
{
    GENERATED_BODY()

public:
    // Once per session (a game instance's Init): the rifle channel order. In
    // the Editor (the simulator build) it first adds the simulated devices of
    // the plugin's settings (Project Settings, Plugins, KestrabarVR).
    UFUNCTION(BlueprintCallable, Category = "KestrabarVR")
    static void InitRifle();

    // Editor only (the simulator build): a simulated paired device with this
    // name and battery level, found by the next discovery pass. Returns its
    // id, or -1 in a game build or for a name the simulator refuses.
    UFUNCTION(BlueprintCallable, Category = "KestrabarVR|Simulator")
    static int32 AddSimulatedDevice(const FString& Name = TEXT("KestrabarVR 0001"), int32 Battery = 80);

    UFUNCTION(BlueprintCallable, Category = "KestrabarVR")
    static void Kick(int32 Power, EKestrabarChannel Channel = EKestrabarChannel::Rifle);

    UFUNCTION(BlueprintCallable, Category = "KestrabarVR")
    static void Rumble(int32 Power, float Seconds, EKestrabarChannel Channel = EKestrabarChannel::All);

    UFUNCTION(BlueprintCallable, Category = "KestrabarVR")
    static void Shot(int32 KickPower, int32 RumblePower, float Seconds,
                     EKestrabarChannel Channel = EKestrabarChannel::Rifle);

    // The first linked device's level, 0..100 (0 also when none was read).
    UFUNCTION(BlueprintPure, Category = "KestrabarVR")
    static int32 GetBatteryLevel();

    UFUNCTION(BlueprintPure, Category = "KestrabarVR")
    static EKestrabarState GetStatus(int32& Linked, FString& Reason);

    // Takes the events queued since the last call and updates the device list.
    UFUNCTION(BlueprintCallable, Category = "KestrabarVR")
    static TArray<FKestrabarEventInfo> PollEvents();

    // The devices as the events so far describe them (call PollEvents first).
    UFUNCTION(BlueprintPure, Category = "KestrabarVR")
    static TArray<FKestrabarDevice> GetDevices();

    // Every device stops and the library's threads end; InitRifle starts afresh.
    UFUNCTION(BlueprintCallable, Category = "KestrabarVR")
    static void Shutdown();
};
