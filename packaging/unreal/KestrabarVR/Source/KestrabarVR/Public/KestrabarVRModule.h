// The KestrabarVR module: loads the library from the plugin's folder at
// start-up, routes its log into UE_LOG (category LogKestrabarVR, each line
// at the verbosity of its level), and shuts
// the library down (every device stops, its threads end) when the module
// shuts down.
#pragma once

#include "CoreMinimal.h"
#include "Modules/ModuleInterface.h"

DECLARE_LOG_CATEGORY_EXTERN(LogKestrabarVR, Log, All);

class KESTRABARVR_API FKestrabarVRModule : public IModuleInterface
{
public:
    virtual void StartupModule() override;
    virtual void ShutdownModule() override;

    // False when the library could not be loaded: every call of the
    // Blueprint library then does nothing (a delay-loaded call would fault).
    static bool IsLibraryLoaded();

private:
    static void OnLogLine(void* Context, int32_t Level, const char* Line);
    void* LibraryHandle = nullptr;
};
