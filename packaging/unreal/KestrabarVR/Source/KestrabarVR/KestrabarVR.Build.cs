// The KestrabarVR runtime module: loads the library at start-up, sends its
// log into UE_LOG, offers a Blueprint function library, and shuts the library
// down when the module shuts down.
using UnrealBuildTool;

public class KestrabarVR : ModuleRules
{
    public KestrabarVR(ReadOnlyTargetRules Target) : base(Target)
    {
        PCHUsage = PCHUsageMode.UseExplicitOrSharedPCHs;
        // DeveloperSettings: UKestrabarVRSettings, a public header.
        PublicDependencyModuleNames.AddRange(
            new string[] { "Core", "CoreUObject", "Engine", "DeveloperSettings", "KestrabarVRLibrary" });
        PrivateDependencyModuleNames.AddRange(new string[] { "Projects" });  // IPluginManager
    }
}
