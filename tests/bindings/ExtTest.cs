// The C# binding's extension set under Mono, over the simulator library
// (compiled with KESTRABAR_SIMULATOR, so both classes call the one library):
// the structs' layouts against the C compiler's (ext_layout's output), the
// fixed UTF-8 buffers, status, devices, events, the log delegate kept alive
// by the binding and taken back, shutdown and a fresh initialisation.
// With the argument "missing" (run from a copy that finds no library) it
// checks the error that names the file instead; with "exit" it returns with
// the log callback set and the library running, and must end; with
// "exit-uninitialised" it returns after a line but no initialisation, and
// must end; with "swap" threads swap the callback while it sets itself.
using System;
using static Checks;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;
using KestrabarVR;

static class ExtTest
{
    const string Name = "KestrabarVR 0001";
    // Polls `condition` (which may take events) until it holds or the time is up.
    static bool WaitFor(Func<bool> condition, int timeoutMs)
    {
        DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs);
        while (true)
        {
            if (condition()) return true;
            if (DateTime.UtcNow >= deadline) return false;
            Thread.Sleep(10);
        }
    }

    // "Struct.member offset size" and "Struct size" lines of ext_layout.
    static void CheckLayout(string layoutFile)
    {
        var types = new Dictionary<string, Type> {
            { "KestrabarStatus", typeof(KestrabarStatus) },
            { "KestrabarDeviceInfo", typeof(KestrabarDeviceInfo) },
            { "KestrabarEvent", typeof(KestrabarEvent) },
        };
        // C member names to the binding's field names.
        var fields = new Dictionary<string, string> {
            { "size", "Size" }, { "state", "StateValue" }, { "registered", "Registered" },
            { "linked", "Linked" }, { "error", "Error" }, { "reason", "ReasonBytes" },
            { "name", "NameBytes" }, { "battery_read", "BatteryReadByte" },
            { "battery", "Battery" }, { "channels", "Channels" }, { "type", "TypeValue" },
            { "seconds", "Seconds" }, { "value", "Value" }, { "text", "TextBytes" },
        };
        int lines = 0;
        foreach (string line in File.ReadAllLines(layoutFile))
        {
            if (line.Length == 0) continue;
            string[] words = line.Split(' ');
            string[] parts = words[0].Split('.');
            Type type = types[parts[0]];
            if (parts.Length == 1)
            {
                Check(Marshal.SizeOf(type) == int.Parse(words[1]), line + ": size " + Marshal.SizeOf(type));
            }
            else
            {
                string field = parts[1] == "linked" && type == typeof(KestrabarDeviceInfo) ? "LinkedByte"
                             : parts[1] == "device" && type == typeof(KestrabarEvent) ? "DeviceBytes"
                             : parts[1] == "device" ? "Device" : fields[parts[1]];
                int offset = (int)Marshal.OffsetOf(type, field);
                Check(offset == int.Parse(words[1]), line + ": " + field + " at " + offset);
            }
            ++lines;
        }
        Check(lines == 22, "every member and size of the three structs: " + lines);
    }

    static int Main(string[] args)
    {
        if (args.Length == 1 && args[0] == "exit")
        {
            // Returns with a log callback set and the library running: the
            // process must still end (the runtime waits for every thread
            // that called into it, the library's log thread among them).
            Kestrabar.SetLogCallback(line => { });
            KestrabarSim.SetTimeScale(20);
            KestrabarSim.SetPipeName("kestrabar-csharp-exit-" +
                                     System.Diagnostics.Process.GetCurrentProcess().Id);
            KestrabarSim.AddDevice(Name, 0);
            Kestrabar.InitRifle();
            Check(Kestrabar.WaitForLink(), "linked before the exit");
            return Finish();
        }
        if (args.Length == 1 && args[0] == "exit-uninitialised")
        {
            // Sets a log callback, receives a line and returns without any
            // initialisation: the log thread that delivered it must end too.
            var delivered = new ManualResetEvent(false);
            Kestrabar.SetLogCallback(line => delivered.Set());
            KestrabarSim.SetPipeName("kestrabar-csharp-exit-uninit-" +
                                     System.Diagnostics.Process.GetCurrentProcess().Id);
            Kestrabar.GetDevices();  // logs "no get instance" before initialisation
            Check(delivered.WaitOne(5000), "a line before initialisation reaches the callback");
            return Finish();
        }
        if (args.Length == 1 && args[0] == "swap")
            return SwapCallbacks();
        if (args.Length == 1 && args[0] == "missing")
        {
            try
            {
                Kestrabar.InitRifle();
                Check(false, "InitRifle without the library throws");
            }
            catch (DllNotFoundException error)
            {
                foreach (string word in new[] { "libKestrabarVR_API_x64_sim.so", "simulator",
                                                "LD_LIBRARY_PATH", "Plugins/x86_64",
                                                "runtimes/<rid>/native", "KESTRABAR_SIMULATOR" })
                    Check(error.Message.Contains(word), "the error names " + word + ": " + error.Message);
            }
            return Finish();
        }

        CheckLayout(args[0]);
        Check(Kestrabar.IsSimulator && KestrabarSim.Library == Kestrabar.Library,
              "one library for both classes");
        Check(Kestrabar.Version() == args[1], "Version() " + Kestrabar.Version());
        Check(Kestrabar.GetStatus().State == KestrabarState.Uninitialised, "uninitialised before InitRifle");
        KestrabarEvent e;
        Check(!Kestrabar.PollEvent(out e), "no event before initialisation");
        Check(Kestrabar.Devices().Length == 0, "no device before initialisation");

        // The binding keeps its delegate alive: collections in between
        // change nothing.
        var lines = new List<string>();
        Kestrabar.SetLogCallback(text => { lock (lines) lines.Add(text); });
        GC.Collect();
        GC.WaitForPendingFinalizers();

        KestrabarSim.SetTimeScale(20);
        KestrabarSim.SetPipeName("kestrabar-csharp-ext-" +
                                 System.Diagnostics.Process.GetCurrentProcess().Id);
        int device = KestrabarSim.AddDevice(Name, 0);
        KestrabarSim.SetBattery(device, 66);
        Kestrabar.InitRifle();
        Check(Kestrabar.WaitForLink(), "WaitForLink");
        Check(KestrabarSim.WaitLinked(device) == 0, "WaitLinked with the default limit");

        var kinds = new List<KestrabarEventType>();
        bool battery = WaitFor(() => {
            KestrabarEvent next;
            while (Kestrabar.PollEvent(out next))
            {
                if (next.Device == Name) kinds.Add(next.Type);
                if (next.Type == KestrabarEventType.Battery) return next.Value == 66;
            }
            return false;
        }, 10000);
        Check(battery, "a battery event of 66");
        Check(kinds.IndexOf(KestrabarEventType.DeviceRegistered) >= 0 &&
                  kinds.IndexOf(KestrabarEventType.DeviceRegistered) < kinds.IndexOf(KestrabarEventType.DeviceLinked),
              "registered, then linked: " + string.Join(",", kinds));

        KestrabarStatus status = Kestrabar.GetStatus();
        Check(status.State == KestrabarState.Linked && status.Registered == 1 && status.Linked == 1 &&
                  status.Reason == "",
              "status linked: " + status.State + " " + status.Linked + " '" + status.Reason + "'");
        KestrabarDeviceInfo[] devices = Kestrabar.Devices();
        Check(devices.Length == 1 && devices[0].Name == Name && devices[0].IsLinked &&
                  devices[0].BatteryRead && devices[0].Battery == 66 &&
                  devices[0].InChannel(Channel.All) && devices[0].InChannel(Channel.RifleButt) &&
                  devices[0].Device == Kestrabar.GetFirstDevice(),
              "the device by value");

        GC.Collect();
        Kestrabar.Kick(200);
        Check(WaitFor(() => { lock (lines) return lines.Exists(l => l.Contains(Name + " connected.")); }, 5000),
              "log lines reach the delegate");
        lock (lines) Check(lines.TrueForAll(l => l.EndsWith("\n")), "whole lines");

        // Line by line with levels (Info and above by default): no line
        // breaks, no empty lines.
        var levelled = new List<KeyValuePair<KestrabarLogLevel, string>>();
        Kestrabar.SetLogHandler((level, line) => {
            lock (levelled) levelled.Add(new KeyValuePair<KestrabarLogLevel, string>(level, line));
        });
        Kestrabar.Kick(200);  // its lines are trace: left out at the default level
        Kestrabar.ResearchOnce();
        Check(WaitFor(() => { lock (levelled) return levelled.Exists(l => l.Value.Contains("Searching in radio")); }, 5000),
              "the search's lines reach the level handler");
        lock (levelled)
            Check(!levelled.Exists(l => l.Value.Contains("redirection") || l.Value.StartsWith("IsAlive")),
                  "no line of a command at the default level");
        lock (levelled)
            Check(levelled.TrueForAll(l => l.Value.Length > 0 && l.Value.IndexOf('\n') < 0 &&
                                           l.Key >= KestrabarLogLevel.Info && l.Key <= KestrabarLogLevel.Error),
                  "lines without breaks, at Info and above");

        // A handler that throws does not unwind into the library.
        int thrown = 0;
        Kestrabar.SetLogCallback(text => { Interlocked.Increment(ref thrown); throw new Exception("bug"); });
        Kestrabar.Kick(100);
        Kestrabar.Kick(100);
        Check(WaitFor(() => thrown >= 2, 5000), "a throwing handler keeps being called");

        Kestrabar.SetLogCallback(null);
        int after = thrown;
        Kestrabar.Kick(200);
        Thread.Sleep(300);
        Check(thrown == after, "no call after SetLogCallback(null)");

        Kestrabar.Shutdown();
        Kestrabar.Shutdown();
        Check(Kestrabar.GetStatus().State == KestrabarState.Uninitialised, "uninitialised after Shutdown");
        int links = KestrabarSim.LinkCount(device);
        Kestrabar.InitRifle();
        Check(Kestrabar.WaitForLink() && KestrabarSim.LinkCount(device) > links,
              "a fresh initialisation links the device again");
        Kestrabar.Shutdown();
        return Finish();
    }

    // A handler that sets the callback again (from the library's writer
    // thread) while another thread keeps swapping it and a third logs:
    // nothing may deadlock, and the newest setting is the one that holds.
    static int reentrantCalls;
    static bool reentering = true;

    static void Reentrant(string line)
    {
        Interlocked.Increment(ref reentrantCalls);
        if (Volatile.Read(ref reentering)) Kestrabar.SetLogCallback(Reentrant);
    }

    static int SwapCallbacks()
    {
        KestrabarSim.SetPipeName("kestrabar-csharp-swap-" +
                                 System.Diagnostics.Process.GetCurrentProcess().Id);
        Kestrabar.InitRifle();
        bool stop = false;
        var logger = new Thread(() => { while (!Volatile.Read(ref stop)) Kestrabar.Kick(1); });
        var swapper = new Thread(() => {
            DateTime until = DateTime.UtcNow.AddSeconds(10);
            while (Volatile.Read(ref reentrantCalls) < 500 && DateTime.UtcNow < until)
            {
                Kestrabar.SetLogCallback(null);
                Kestrabar.SetLogCallback(Reentrant);
            }
        });
        logger.IsBackground = swapper.IsBackground = true;
        logger.Start();
        swapper.Start();
        bool ended = swapper.Join(30000);
        Check(ended, "swapping callbacks while the handler sets one ends (no deadlock)");
        Check(Volatile.Read(ref reentrantCalls) >= 500, "the reentrant handler was called: " + reentrantCalls);
        Volatile.Write(ref stop, true);
        if (!ended) return Finish();  // the process stays stuck: the test's limit ends it
        logger.Join();
        // A call under way may still set it again once: the second null is final.
        Volatile.Write(ref reentering, false);
        Kestrabar.SetLogCallback(null);
        Kestrabar.SetLogCallback(null);

        // The last setting holds: lines reach it, and none after null.
        int last = 0;
        Kestrabar.SetLogCallback(line => Interlocked.Increment(ref last));
        Kestrabar.Kick(1);
        Check(WaitFor(() => Volatile.Read(ref last) > 0, 5000), "the newest callback gets the lines");
        Kestrabar.SetLogCallback(null);
        int after = Volatile.Read(ref last);
        int before = Volatile.Read(ref reentrantCalls);
        Kestrabar.Kick(1);
        Kestrabar.Shutdown();  // writes every queued line first
        Check(Volatile.Read(ref last) == after && Volatile.Read(ref reentrantCalls) == before,
              "no callback is called after SetLogCallback(null)");
        return Finish();
    }

    static int Finish()
    {
        return Checks.Finish("C# extension set");
    }
}
