// Drives the Unity package's sample as the Editor would: its C# (the
// package's Runtime/KestrabarVR.cs and Samples~/) compiled with UNITY_EDITOR
// against the UnityEngine stand-in, its messages called by name (Awake, a
// frame loop of Update, OnApplicationQuit), the simulator library of the
// package's Runtime/Plugins/x86_64/ underneath.
//   UnitySampleTest.exe editor   the sample on the simulator (compiled with and
//                                without ENABLE_INPUT_SYSTEM), and the Editor
//                                script's build check
//   UnitySampleTest.exe player   compiled without UNITY_EDITOR: the product's name
using System;
using static Checks;
using System.Reflection;
using System.Threading;
using KestrabarVR;
using UnityEngine;

static class UnitySampleTest
{
    // Unity calls a MonoBehaviour's messages by name, private or not, and
    // only those it has.
    static void Send(object behaviour, string message)
    {
        MethodInfo method = behaviour.GetType().GetMethod(
            message, BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
        if (method != null) method.Invoke(behaviour, null);
    }

    // Fire for one frame, from whichever input the sample was compiled with.
    static void Fire(KestrabarRifle rifle)
    {
#if ENABLE_INPUT_SYSTEM
        rifle.fireAction.Performed = true;
        Send(rifle, "Update");
        rifle.fireAction.Performed = false;
#else
        Input.Pressed.Add(rifle.fireButton);
        Send(rifle, "Update");
        Input.Pressed.Clear();
#endif
    }

    static string KindOf(string text)
    {
        lock (Debug.Lines)
        {
            int at = Debug.Lines.LastIndexOf(text);
            return at < 0 ? "none" : Debug.Kinds[at];
        }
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
        Send(rifle, "OnEnable");
        bool linked = Frames(rifle, () => rifle.Devices.Count == 2 &&
                                          rifle.Devices["KestrabarVR 0001"] &&
                                          rifle.Devices["KestrabarVR 0002"], 10000);
        Check(linked, "the sample lists both simulated devices as linked from the events");
        Check(Logged("KestrabarVR 0001 linked"), "the sample logs the link");
        Check(Logged("KestrabarVR: Bluetooth : "), "the library's log reaches Debug.Log");
        lock (Debug.Lines)
            Check(Debug.Lines.TrueForAll(line => line.IndexOf('\n') < 0 && line != "KestrabarVR: "),
                  "no line breaks and no empty lines in the Console");

        // Each level to its Debug function.
        string[][] levels = {
            new[] { "Trace", "Log" }, new[] { "Info", "Log" },
            new[] { "Warning", "LogWarning" }, new[] { "Error", "LogError" } };
        foreach (string[] row in levels)
        {
            var level = (KestrabarLogLevel)Enum.Parse(typeof(KestrabarLogLevel), row[0]);
            KestrabarRifle.LogLine(level, "level " + row[0]);
            Check(KindOf("KestrabarVR: level " + row[0]) == row[1], row[0] + " goes to Debug." + row[1]);
        }

        // Fire: a shot, kick 200 first, on the rifle pair (device 0 sits in rifleButt).
        Fire(rifle);
        bool kicked = false;
        DateTime deadline = DateTime.UtcNow.AddSeconds(5);
        KestrabarSim.Command command;
        while (!kicked && DateTime.UtcNow < deadline &&
               KestrabarSim.TakeCommand(0, out command, 1000) == 0)
            kicked = command.Kind == KestrabarSim.Kick && command.Power == 200;
        Check(kicked, "fire sends kick 200 to the device");
        Kestrabar.ResearchOnce();  // an info line after the shot's trace lines
        int searches = 0;
        lock (Debug.Lines) searches = Debug.Lines.FindAll(line => line.Contains("Searching in radio")).Count;
        Check(Frames(rifle, () => {
            lock (Debug.Lines) return Debug.Lines.FindAll(line => line.Contains("Searching in radio")).Count > searches;
        }, 5000), "the search after the shot reaches the Console");
        Check(!Logged("IsAlive") && !Logged("redirection"), "no line of a command in the Console");

        Send(rifle, "OnDisable");
        Send(rifle, "OnApplicationQuit");
        Check(Kestrabar.GetStatus().State == KestrabarState.Uninitialised,
              "the library is shut down on quit");
        int lines = LogCount();
        Kestrabar.InitRifle();  // logs, but no callback is set any more
        Thread.Sleep(300);
        Check(LogCount() == lines, "no log line reaches Debug.Log after quit");
        Kestrabar.Shutdown();

#if UNITY_EDITOR
        // The Editor script: a player for a target without a library gets a
        // warning that names it at build time; the two with one get none.
        var buildCheck = new KestrabarVR.Editor.KestrabarVRBuildCheck();
        foreach (UnityEditor.BuildTarget target in new[] { UnityEditor.BuildTarget.Android,
                                                            UnityEditor.BuildTarget.StandaloneWindows64,
                                                            UnityEditor.BuildTarget.StandaloneLinux64 })
        {
            int before = LogCount();
            var report = new UnityEditor.Build.Reporting.BuildReport();
            report.summary = new UnityEditor.Build.Reporting.BuildSummary { platform = target };
            buildCheck.OnPreprocessBuild(report);
            bool warned = LogCount() > before && KindOf(Debug.Lines[LogCount() - 1]) == "LogWarning" &&
                          Debug.Lines[LogCount() - 1].Contains(target.ToString());
            bool wanted = target == UnityEditor.BuildTarget.Android;
            Check(warned == wanted, "a build for " + target + (wanted ? " warns" : " does not warn"));
        }
#endif
        return Finish(args[0]);
    }

    static int Finish(string what)
    {
#if ENABLE_INPUT_SYSTEM
        what += ", Input System";
#endif
        return Checks.Finish("Unity sample (" + what + ")");
    }
}
