// Drives the Unity package's sample as the Editor would: its C# (the
// package's Runtime/KestrabarVR.cs and Samples~/) compiled with UNITY_EDITOR
// against the UnityEngine stand-in, its messages called by name (Awake, a
// frame loop of Update, OnApplicationQuit), the simulator library of the
// package's Runtime/Plugins/x86_64/ underneath.
//   UnitySampleTest.exe editor   the sample on the simulator
//   UnitySampleTest.exe player   compiled without UNITY_EDITOR: the product's name
using System;
using static Checks;
using System.Reflection;
using System.Threading;
using KestrabarVR;
using UnityEngine;

static class UnitySampleTest
{
    // Unity calls a MonoBehaviour's messages by name, private or not.
    static void Send(object behaviour, string message)
    {
        MethodInfo method = behaviour.GetType().GetMethod(
            message, BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
        method.Invoke(behaviour, null);
    }

    static bool Frames(KestrabarRifle rifle, Func<bool> until, int timeoutMs)
    {
        DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs);
        while (DateTime.UtcNow < deadline)
        {
            Send(rifle, "Update");
            if (until()) return true;
            Thread.Sleep(16);
        }
        return false;
    }

    static int LogCount()
    {
        lock (Debug.Lines) return Debug.Lines.Count;
    }

    static bool Logged(string text)
    {
        lock (Debug.Lines) return Debug.Lines.Exists(line => line.Contains(text));
    }

    static int Main(string[] args)
    {
        Checks.Output = Console.Error;
        string library = Kestrabar.Library;  // a constant, chosen by the defines
        if (args[0] == "player")
        {
            Check(library == "KestrabarVR_API_x64" && !Kestrabar.IsSimulator,
                  "a player build calls the product library: " + library);
            return Finish(args[0]);
        }
        Check(library == "KestrabarVR_API_x64_sim" && Kestrabar.IsSimulator,
              "the Editor calls the simulator library: " + library);
        var rifle = new KestrabarRifle();
        rifle.simulatorTimeScale = 20f;
        Send(rifle, "Awake");
        bool linked = Frames(rifle, () => rifle.Devices.Count == 2 &&
                                          rifle.Devices["KestrabarVR 0001"] &&
                                          rifle.Devices["KestrabarVR 0002"], 10000);
        Check(linked, "the sample lists both simulated devices as linked from the events");
        Check(Logged("KestrabarVR 0001 linked"), "the sample logs the link");
        Check(Logged("KestrabarVR: Bluetooth : "), "the library's log reaches Debug.Log");

        // Fire: a shot, kick 200 first, on the rifle pair (device 0 sits in rifleButt).
        Input.Pressed.Add(rifle.fireButton);
        Send(rifle, "Update");
        Input.Pressed.Clear();
        bool kicked = false;
        DateTime deadline = DateTime.UtcNow.AddSeconds(5);
        KestrabarSim.Command command;
        while (!kicked && DateTime.UtcNow < deadline &&
               KestrabarSim.TakeCommand(0, out command, 1000) == 0)
            kicked = command.Kind == KestrabarSim.Kick && command.Power == 200;
        Check(kicked, "fire sends kick 200 to the device");

        Send(rifle, "OnApplicationQuit");
        Check(Kestrabar.GetStatus().State == KestrabarState.Uninitialised,
              "the library is shut down on quit");
        int lines = LogCount();
        Kestrabar.InitRifle();  // logs, but no callback is set any more
        Thread.Sleep(300);
        Check(LogCount() == lines, "no log line reaches Debug.Log after quit");
        Kestrabar.Shutdown();
        return Finish(args[0]);
    }

    static int Finish(string what)
    {
        return Checks.Finish("Unity sample (" + what + ")");
    }
}
