// The plugin's settings (Project Settings, Plugins, KestrabarVR), kept in the
// project's DefaultGame.ini.
#pragma once

#include "CoreMinimal.h"
#include "Engine/DeveloperSettings.h"
#include "KestrabarVRSettings.generated.h"

UCLASS(Config = Game, DefaultConfig, meta = (DisplayName = "KestrabarVR"))
class KESTRABARVR_API UKestrabarVRSettings : public UDeveloperSettings
{
    GENERATED_BODY()

public:
    // Editor only (the simulator build): the simulated devices the node
    // InitRifle adds first, "KestrabarVR 0001" and on, once per Editor run.
    UPROPERTY(Config, EditAnywhere, Category = "Simulator", meta = (ClampMin = "0", ClampMax = "16"))
    int32 SimulatedDevices = 2;

    // Editor only: the simulated clock's speed (2: discovery every 2.5 s).
    UPROPERTY(Config, EditAnywhere, Category = "Simulator", meta = (ClampMin = "0.1", ClampMax = "100"))
    float SimulatorTimeScale = 1.f;

    // The Output Log also shows every command's lines (Verbose), which the
    // library otherwise does not even record. Read at start-up.
    UPROPERTY(Config, EditAnywhere, Category = "Log")
    bool bLogEveryCommand = false;

    virtual FName GetCategoryName() const override { return TEXT("Plugins"); }
};
