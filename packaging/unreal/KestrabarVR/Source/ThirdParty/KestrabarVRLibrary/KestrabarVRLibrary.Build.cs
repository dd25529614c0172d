// The KestrabarVR host library as a ThirdParty module: its headers, its
// import library (Windows, delay-loaded) or shared object (Linux), and the
// library files the game needs at run time.
//
// Editor targets use the simulator build (KestrabarVR_API_x64_sim), so a game
// runs in the Editor without a device; every other target the product.
// Set the environment variable KESTRABAR_PRODUCT_IN_EDITOR to drive real
// devices from the Editor.
using System;
using System.IO;
using UnrealBuildTool;

public class KestrabarVRLibrary : ModuleRules
{
    public KestrabarVRLibrary(ReadOnlyTargetRules Target) : base(Target)
    {
        Type = ModuleType.External;
        PublicSystemIncludePaths.Add(Path.Combine(ModuleDirectory, "include"));

        bool Simulator = Target.Type == TargetType.Editor &&
                         Environment.GetEnvironmentVariable("KESTRABAR_PRODUCT_IN_EDITOR") == null;
        string Stem = Simulator ? "KestrabarVR_API_x64_sim" : "KestrabarVR_API_x64";
        PublicDefinitions.Add("KESTRABARVR_USE_SIMULATOR=" + (Simulator ? "1" : "0"));
        string Binaries = Path.Combine(PluginDirectory, "Binaries", "ThirdParty", "KestrabarVRLibrary");

        if (Target.Platform == UnrealTargetPlatform.Win64)
        {
            // The MSVC import library; the DLL is loaded by the module's start-up
            // from the plugin's folder (GetDllHandle), and the delay-loaded
            // imports bind to it.
            PublicAdditionalLibraries.Add(Path.Combine(ModuleDirectory, "lib", "Win64", Stem + ".lib"));
            PublicDelayLoadDLLs.Add(Stem + ".dll");
            PublicSystemLibraries.Add("ole32.lib");  // CoTaskMemFree for the returned blocks
            RuntimeDependencies.Add(Path.Combine(Binaries, "Win64", Stem + ".dll"));
        }
        else if (Target.Platform == UnrealTargetPlatform.Linux)
        {
            // Linked; the loader looks for its soname (lib...so.1) beside the
            // game's binary, where the staged copy goes.
            string Library = Path.Combine(Binaries, "Linux", "lib" + Stem + ".so");
            PublicAdditionalLibraries.Add(Library);
            RuntimeDependencies.Add("$(TargetOutputDir)/lib" + Stem + ".so.1", Library);
        }
    }
}
