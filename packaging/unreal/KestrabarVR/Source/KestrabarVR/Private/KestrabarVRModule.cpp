#include "KestrabarVRModule.h"

#include "HAL/PlatformProcess.h"
#include "Interfaces/IPluginManager.h"
#include "KestrabarVRCore.h"
#include "KestrabarVRSettings.h"
#include "Misc/Paths.h"

DEFINE_LOG_CATEGORY(LogKestrabarVR);

static bool GKestrabarLoaded = false;

void FKestrabarVRModule::StartupModule()
{
    const FString Folder = FPaths::Combine(IPluginManager::Get().FindPlugin(TEXT("KestrabarVR"))->GetBaseDir(),
                                           TEXT("Binaries/ThirdParty/KestrabarVRLibrary"),
#if PLATFORM_WINDOWS
                                           TEXT("Win64"));
    // By its full path: the delay-loaded imports then bind to this file.
    const FString Path = FPaths::Combine(Folder, UTF8_TO_TCHAR(KestrabarVRCore::LibraryFileName()));
#else
                                           TEXT("Linux"));
    // Linked: the copy the loader found beside the game (by its soname).
    const FString Path = FString(UTF8_TO_TCHAR(KestrabarVRCore::LibraryFileName())) + TEXT(".1");
#endif
    LibraryHandle = FPlatformProcess::GetDllHandle(*Path);
    if (LibraryHandle == nullptr)
    {
        UE_LOG(LogKestrabarVR, Error,
               TEXT("%s could not be loaded (plugin folder %s): the KestrabarVR "
                    "functions do nothing. Reinstall the plugin."),
               *Path, *Folder);
        return;
    }
    GKestrabarLoaded = true;
    const bool bEveryCommand = GetDefault<UKestrabarVRSettings>()->bLogEveryCommand;
    KestrabarVRCore::SetLogSink(&FKestrabarVRModule::OnLogLine, nullptr,
                                bEveryCommand ? KESTRABAR_LOG_TRACE : KESTRABAR_LOG_INFO);
    UE_LOG(LogKestrabarVR, Log, TEXT("KestrabarVR %s loaded from %s%s"), UTF8_TO_TCHAR(KestrabarVersion()), *Path,
           KESTRABARVR_USE_SIMULATOR ? TEXT(" (simulator)") : TEXT(""));
}

void FKestrabarVRModule::ShutdownModule()
{
    if (LibraryHandle == nullptr) return;
    // The log first: once this returns the library never calls OnLogLine
    // again. Then every device stops and the library's threads end.
    KestrabarVRCore::SetLogSink(nullptr, nullptr);
    KestrabarShutdown();
    GKestrabarLoaded = false;
    FPlatformProcess::FreeDllHandle(LibraryHandle);
    LibraryHandle = nullptr;
}

bool FKestrabarVRModule::IsLibraryLoaded()
{
    return GKestrabarLoaded;
}

void FKestrabarVRModule::OnLogLine(void* Context, int32_t Level, const char* Line)
{
    // On the library's log writer thread; UE_LOG may be used from any thread.
    // Its verbosity is part of the macro, hence one call per level.
    const FString Text(UTF8_TO_TCHAR(Line));
    switch (KestrabarVRCore::VerbosityOf(Level))
    {
    case KestrabarVRCore::LogVerbosity::Verbose:
        UE_LOG(LogKestrabarVR, Verbose, TEXT("%s"), *Text);
        break;
    case KestrabarVRCore::LogVerbosity::Log:
        UE_LOG(LogKestrabarVR, Log, TEXT("%s"), *Text);
        break;
    case KestrabarVRCore::LogVerbosity::Warning:
        UE_LOG(LogKestrabarVR, Warning, TEXT("%s"), *Text);
        break;
    case KestrabarVRCore::LogVerbosity::Error:
        UE_LOG(LogKestrabarVR, Error, TEXT("%s"), *Text);
        break;
    }
}

IMPLEMENT_MODULE(FKestrabarVRModule, KestrabarVR)
