// The C# binding, compiled with mcs and run under mono against the simulator
// library: the P/Invoke declarations, one-byte bool results and arguments,
// and returned JSON strings freed by the marshaller.
using System;
using static Checks;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using KestrabarVR;

static class BindingTest
{
    const string Name = "KestrabarVR 0001";
    static string Hex(byte[] bytes, int length)
    {
        return length < 0 ? "none" : BitConverter.ToString(bytes, 0, length);
    }

    // The next write on the device other than a keep-alive byte, as hex.
    static string NextPacket(int device, int timeoutMs)
    {
        var buffer = new byte[256];
        DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs);
        while (DateTime.UtcNow < deadline)
        {
            int length = KestrabarSim.TakeWrite(device, buffer, buffer.Length, 100);
            if (length == 1 && buffer[0] == 0x4C) continue;
            if (length >= 0) return Hex(buffer, length);
        }
        return "none";
    }

    // Drops what the device receives for a short while (keep-alive bytes come
    // all the time, so waiting for silence would not end).
    static void Drain(int device)
    {
        var buffer = new byte[256];
        DateTime deadline = DateTime.UtcNow.AddMilliseconds(200);
        while (DateTime.UtcNow < deadline) KestrabarSim.TakeWrite(device, buffer, buffer.Length, 10);
    }

    // Resolves every P/Invoke declaration of a class now, so that a wrong
    // name fails here and not at the first call in a game.
    static int Prelink(Type type)
    {
        int count = 0;
        foreach (MethodInfo method in
                 type.GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static))
        {
            if (method.GetCustomAttributes(typeof(DllImportAttribute), false).Length == 0) continue;
            try
            {
                Marshal.Prelink(method);
                ++count;
            }
            catch (Exception error)
            {
                Check(false, "entry point of " + method.Name + ": " + error.Message);
            }
        }
        return count;
    }

    // Arguments: how many exports the product and the simulator's control
    // part have (counted by the build from the .def file and the header).
    static int Main(string[] args)
    {
        int apiExports = args.Length > 0 ? int.Parse(args[0]) : 29;
        int simExports = args.Length > 1 ? int.Parse(args[1]) : 15;
        Check(Prelink(typeof(Kestrabar)) == apiExports, apiExports + " exports resolved");
        Check(Prelink(typeof(KestrabarSim)) == simExports, simExports + " simulator exports resolved");
        // Text goes to the library as NUL-terminated UTF-8, whatever the
        // platform's ANSI code page.
        Check(BitConverter.ToString(Utf8.Bytes("\u00e9 \u03a9")) == "C3-A9-20-CE-A9-00",
              "names and documents are passed as UTF-8");
        Check(Utf8.Bytes(null) == null, "a null text stays a null pointer");

        // Before initialisation.
        Check(Kestrabar.TempoToKickPower(0.05f) == 51, "TempoToKickPower(0.05) is 51");
        Check(Kestrabar.GetBatteryLevel() == 0, "battery 0 before initialisation");
        Check(!Kestrabar.AddToChannel(Channel.Vest, Name), "AddToChannel false before init");

        KestrabarSim.SetTimeScale(20);
        KestrabarSim.SetPipeName("kestrabar-csharp-test-" +
                                 System.Diagnostics.Process.GetCurrentProcess().Id);
        int device = KestrabarSim.AddDevice(Name, 0);
        Check(device == 0, "AddDevice gives id 0");
        Check(KestrabarSim.SetBattery(device, 66) == 0, "SetBattery");
        Check(KestrabarSim.SetFirmware(device, "3.1") == 0, "SetFirmware");
        Check(KestrabarSim.SetReachable(42, true) == -1, "SetReachable with a bad id");

        Kestrabar.InitRifle();
        string connected = "";
        DateTime deadline = DateTime.UtcNow.AddSeconds(10);
        while (DateTime.UtcNow < deadline)
        {
            connected = Kestrabar.ListConnectedKestrabar() ?? "";
            if (connected.Contains("\"batteryLevel\" : 66") && KestrabarSim.LinkCount(device) > 0)
                break;
            Thread.Sleep(10);
        }
        Check(connected.Contains("\"name\" : \"" + Name + "\""), "device listed: " + connected);
        Check(connected.Contains("\"batteryLevel\" : 66"), "battery listed");
        Check(KestrabarSim.WaitLinked(device, 5000) == 0, "WaitLinked");
        Check(KestrabarSim.WaitLinked(42, 10) == -2, "WaitLinked with a bad id");
        Check(Kestrabar.GetBatteryLevel() == 66, "GetBatteryLevel 66");
        Check(NextPacket(device, 5000) == "2A-B0-01-CC", "greeting rumble 204");
        Check(NextPacket(device, 5000) == "2A-B0-01-00", "greeting stop");
        Drain(device);

        Kestrabar.Kick(200);
        Check(NextPacket(device, 5000) == "2A-B0-00-C8", "Kick(200) packet");
        Check(NextPacket(device, 5000) == "2A-B0-00-00", "Kick(200) then kick 0");
        Kestrabar.RumbleChannel(90, 0.25f, Channel.RifleButt);
        Check(NextPacket(device, 5000) == "2A-B0-01-5A", "RumbleChannel(90) packet");
        Check(NextPacket(device, 5000) == "2A-B0-01-00", "timed rumble stopped");
        // The test helpers decode what the device received.
        KestrabarSim.Command command;
        Kestrabar.KickChannel(150, Channel.RifleButt);
        Check(KestrabarSim.TakeCommand(device, out command, 5000) == 0 &&
                  command.Kind == KestrabarSim.Kick && command.Power == 150,
              "TakeCommand: kick 150");
        Check(KestrabarSim.TakeCommand(device, out command, 5000) == 0 && command.Power == 0,
              "TakeCommand: the kick's end");
        Check(KestrabarSim.DecodeCommand(new byte[] { 0x2A, 0xB0, 0x01, 0x5A }, 4, out command) == 0 &&
                  command.Kind == KestrabarSim.Rumble && command.Power == 90,
              "DecodeCommand of a rumble of 90");
        Check(KestrabarSim.DecodeCommand(new byte[] { 0x4C }, 1, out command) == -1,
              "DecodeCommand of a keep-alive byte");
        Kestrabar.TestDevice(Kestrabar.GetFirstDevice());
        Check(NextPacket(device, 5000) == "2A-B0-01-CC", "TestDevice rumble 204");
        Drain(device);

        // One-byte bools: true and false both come back right.
        Check(Kestrabar.AddToChannel(Channel.Vest, Name), "AddToChannel true");
        Check(!Kestrabar.AddToChannel(Channel.Vest, Name), "AddToChannel again false");
        Check(Kestrabar.RemoveFromChannel(Channel.Vest, Name), "RemoveFromChannel true");
        Check(!Kestrabar.RemoveFromChannel(Channel.Vest, Name), "RemoveFromChannel again false");
        Check(!Kestrabar.InitChannels("{"), "InitChannels of broken text false");
        string channels = Kestrabar.ListChannels() ?? "";
        Check(channels.StartsWith("{\n\t\"channels\" : \n\t{"), "ListChannels text: " + channels);
        Check(Kestrabar.InitChannels(channels), "InitChannels of ListChannels true");
        Check(Kestrabar.ListChannels() == channels, "the same channels again");
        Kestrabar.SetChannelAutoFilling(true);

        // Returned strings are freed by the marshaller (free on Unix): many
        // calls neither crash nor corrupt the heap.
        for (int i = 0; i < 2000; ++i)
        {
            string text = Kestrabar.ListConnectedKestrabar();
            if (text == null || !text.StartsWith("{"))
            {
                Check(false, "ListConnectedKestrabar text");
                break;
            }
        }

        IntPtr first = Kestrabar.GetFirstDevice();
        Check(first != IntPtr.Zero, "GetFirstDevice");
        if (Checks.Failed) return Finish();
        Check(Kestrabar.TryFirmwareUpdateText(first, "3.1", new byte[100]) == "",
              "same firmware: empty answer");
        Check(Kestrabar.TryFirmwareUpdateText(first, "3.0", new byte[100]) == "OK",
              "other firmware: the device's answer");
        Check(NextPacket(device, 5000) == "2A-B0-94", "version request");
        Check(NextPacket(device, 5000) == "2A-B0-94", "second version request");
        Check(NextPacket(device, 5000) == Hex(new byte[100], 100), "update request");

        return Finish();
    }

    static int Finish()
    {
        return Checks.Finish("C# binding");
    }
}
