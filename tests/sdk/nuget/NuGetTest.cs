// A .NET program of a game developer, compiled against the KestrabarVR.dll
// of the unpacked NuGet package and run by Mono from the package's own
// folder: the binding finds its native library under
// runtimes/linux-x64/native/ (the package's Mono map), with nothing beside
// the program.
//   NuGetTest.exe product VERSION    the product library: loads, answers, shuts down
//   NuGetTest.exe simulator          the simulator build, from a copy of the
//                                    package whose Mono map names it: a kick arrives
using System;
using static Checks;
using System.Reflection;
using System.Threading;
using KestrabarVR;

static class NuGetTest
{
    static int Main(string[] args)
    {
        Checks.Output = Console.Error;
        Assembly binding = typeof(Kestrabar).Assembly;
        Console.Error.WriteLine("binding: " + binding.Location);
        Check(binding.Location.Replace('\\', '/').EndsWith("/lib/netstandard2.0/KestrabarVR.dll"),
              "the binding comes from the package's lib/netstandard2.0/");
        Check(Kestrabar.Library == "KestrabarVR_API_x64", "the package's binding calls the product name");
        if (args[0] == "product")
        {
            Check(binding.GetName().Version.ToString() == args[1] + ".0",
                  "assembly version " + binding.GetName().Version);
            Kestrabar.EnsureLoaded();
            Check(Kestrabar.Version() == args[1], "Version() " + Kestrabar.Version());
            Check(Kestrabar.TempoToKickPower(0.05f) == 51, "TempoToKickPower(0.05) is 51");
            Check(Kestrabar.GetStatus().State == KestrabarState.Uninitialised, "uninitialised");
            Kestrabar.InitRifle();
            // No Bluetooth service on a build machine: the library says so
            // within one discovery pass (or still searches).
            Thread.Sleep(1500);
            KestrabarStatus status = Kestrabar.GetStatus();
            Console.Error.WriteLine("status: " + status.State + " (" + status.Error + ") " + status.Reason);
            Check(status.State == KestrabarState.Searching || status.State == KestrabarState.NoService ||
                      status.State == KestrabarState.NoRadio,
                  "searching or no service after InitRifle: " + status.State);
            Check(Kestrabar.Devices().Length == 0, "no device");
            Kestrabar.Shutdown();
            Check(Kestrabar.GetStatus().State == KestrabarState.Uninitialised, "uninitialised after Shutdown");
            try
            {
                Kestrabar.UseLibrary("KestrabarVR_API_x64_sim");
                Check(false, "UseLibrary on Mono throws");
            }
            catch (PlatformNotSupportedException error)
            {
                Check(error.Message.Contains("KESTRABAR_SIMULATOR"), "UseLibrary says what to do instead");
            }
        }
        else
        {
            KestrabarSim.SetTimeScale(20);
            KestrabarSim.SetPipeName("kestrabar-nuget-test-" +
                                     System.Diagnostics.Process.GetCurrentProcess().Id);
            int device = KestrabarSim.AddDevice("KestrabarVR 0001", 0);
            Kestrabar.InitRifle();
            Check(KestrabarSim.WaitLinked(device) == 0, "the simulated device is linked");
            KestrabarSim.Command command;
            KestrabarSim.TakeCommand(device, out command, 5000);  // the greeting
            KestrabarSim.TakeCommand(device, out command, 5000);  // and its end
            Kestrabar.Kick(200);
            Check(KestrabarSim.TakeCommand(device, out command, 5000) == 0 &&
                      command.Kind == KestrabarSim.Kick && command.Power == 200,
                  "Kick(200) reached the device");
            Kestrabar.Shutdown();
        }
        return Checks.Finish("NuGet " + args[0]);
    }
}
