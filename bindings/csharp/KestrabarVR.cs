// P/Invoke declarations of the KestrabarVR host library for Unity and .NET.
//
// Drop this file into a Unity project (Assets/Plugins/ or any script folder)
// and put KestrabarVR_API_x64.dll (Windows) or libKestrabarVR_API_x64.so
// (Linux) into the project's plugin folder. Every export is a plain C
// function; x64 has one calling convention.
//
// Marshalling that the exports need:
// - bool results and arguments are one byte: [MarshalAs(UnmanagedType.I1)].
//   Without it the marshaller reads a four-byte Win32 BOOL and sees garbage
//   in the three upper bytes.
// - ListChannels and ListConnectedKestrabar return a text block that the
//   caller owns. Declared as string, the marshaller copies it and frees the
//   block with CoTaskMemFree, which is free on Unix: the library allocates
//   these blocks with CoTaskMemAlloc on Windows and malloc elsewhere, so the
//   pair always matches.
// - TryFirmwareUpdate returns UTF-16 text from malloc on every platform, which
//   CoTaskMemFree must not release on Windows; it is declared as IntPtr and
//   Kestrabar.TryFirmwareUpdateText copies and frees it with the C runtime.
// - Device names and JSON documents are 8-bit text; names match only when they
//   are plain ASCII.
using System;
using System.Runtime.InteropServices;

namespace KestrabarVR
{
    /// <summary>Channel ids of the command and channel exports.</summary>
    public static class Channel
    {
        public const int All = 0;        // every registered device
        public const int Rifle = 1;      // rifleBolt, then rifleButt
        public const int RifleButt = 2;
        public const int RifleBolt = 3;
        public const int Pistol1 = 4;
        public const int Pistol2 = 5;
        public const int Other = 6;
        public const int Vest = 7;
    }

    /// <summary>The 29 exports of KestrabarVR_API_x64.</summary>
    public static class Kestrabar
    {
        public const string Library = "KestrabarVR_API_x64";

        // Initialisation: only the first call of any of these has an effect.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void InitPersonalized([In] int[] order); // six channel ids

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void InitRifle();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void InitAsync();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void InitPistol();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void SetActive([MarshalAs(UnmanagedType.I1)] bool active);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void ResearchOnce();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte GetBatteryLevel();

        // Haptic commands: powers 0 to 255, durations in seconds (0: no end).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void Kick(byte power);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void KickChannel(byte power, int channel);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void Rumble(byte power, float seconds);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void RumbleChannel(byte power, float seconds, int channel);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void Shot(byte kickPower, byte rumblePower, float seconds);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void ShotChannel(byte kickPower, byte rumblePower, float seconds,
                                              int channel);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void TestDevice(IntPtr device);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte TempoToKickPower(float secondsBetweenShots);

        // Firmware and parameters. The result is malloc'ed UTF-16 text (or
        // null): use TryFirmwareUpdateText, which frees it.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr TryFirmwareUpdate(
            IntPtr device, [MarshalAs(UnmanagedType.LPWStr)] string expectedVersion,
            [In] byte[] updateRequest); // exactly 100 bytes

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void StopUpdateMode(IntPtr device);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void TrySendParam(IntPtr device, [In] byte[] bytes, int length);

        // Trigger messages of a device go to the library's log.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void initTrigger();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void cancelTrigger();

        // Channel assignment.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool AddToChannel(int channel,
                                               [MarshalAs(UnmanagedType.LPStr)] string name);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool RemoveFromChannel(int channel,
                                                    [MarshalAs(UnmanagedType.LPStr)] string name);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void ClearChannel(int channel);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void SetChannelAutoFilling([MarshalAs(UnmanagedType.I1)] bool enabled);

        // JSON documents; the marshaller frees the returned blocks.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.LPStr)]
        public static extern string ListChannels();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.LPStr)]
        public static extern string ListConnectedKestrabar();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool InitChannels([MarshalAs(UnmanagedType.LPStr)] string document);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetDevices(); // opaque; never free it

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetFirstDevice(); // IntPtr.Zero when there is none

        /// <summary>TryFirmwareUpdate with the answer copied and freed: null
        /// before initialisation or without a device manager, "" when no
        /// update was needed, otherwise the device's answer.</summary>
        public static string TryFirmwareUpdateText(IntPtr device, string expectedVersion,
                                                   byte[] updateRequest)
        {
            if (updateRequest == null || updateRequest.Length != 100)
                throw new ArgumentException("the update request is exactly 100 bytes");
            IntPtr text = TryFirmwareUpdate(device, expectedVersion, updateRequest);
            if (text == IntPtr.Zero) return null;
            try
            {
                return Marshal.PtrToStringUni(text);
            }
            finally
            {
                CRuntime.Free(text);
            }
        }
    }

    /// <summary>The C runtime's free, which releases what the library's
    /// malloc returned.</summary>
    internal static class CRuntime
    {
        [DllImport("msvcrt", EntryPoint = "free", CallingConvention = CallingConvention.Cdecl)]
        private static extern void FreeWindows(IntPtr block);

        [DllImport("libc", EntryPoint = "free", CallingConvention = CallingConvention.Cdecl)]
        private static extern void FreeUnix(IntPtr block);

        public static void Free(IntPtr block)
        {
            if (Environment.OSVersion.Platform == PlatformID.Win32NT)
                FreeWindows(block);
            else
                FreeUnix(block);
        }
    }

    /// <summary>Control exports of the simulator build,
    /// KestrabarVR_API_x64_sim: a simulated radio with simulated devices. To
    /// drive the simulator, load the simulator build under the product's name
    /// too (a dllmap in Mono, NativeLibrary.SetDllImportResolver in .NET, or
    /// copy it as the product's file name in Unity), so both classes reach one
    /// library. Results are 0 on success and -1 for a bad argument.</summary>
    public static class KestrabarSim
    {
        public const string Library = "KestrabarVR_API_x64_sim";

        [DllImport(Library, EntryPoint = "KestrabarSimSetTimeScale",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern void SetTimeScale(double factor);

        [DllImport(Library, EntryPoint = "KestrabarSimSetRadioCount",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int SetRadioCount(int count);

        [DllImport(Library, EntryPoint = "KestrabarSimAddDevice",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int AddDevice([MarshalAs(UnmanagedType.LPStr)] string name, int radio);

        [DllImport(Library, EntryPoint = "KestrabarSimSetReachable",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int SetReachable(int id, [MarshalAs(UnmanagedType.I1)] bool reachable);

        [DllImport(Library, EntryPoint = "KestrabarSimSetAuthenticated",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int SetAuthenticated(int id,
                                                  [MarshalAs(UnmanagedType.I1)] bool authenticated);

        [DllImport(Library, EntryPoint = "KestrabarSimSetBattery",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int SetBattery(int id, int level);

        [DllImport(Library, EntryPoint = "KestrabarSimSetFirmware",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int SetFirmware(int id, [MarshalAs(UnmanagedType.LPStr)] string version);

        [DllImport(Library, EntryPoint = "KestrabarSimSend",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int Send(int id, [In] byte[] bytes, int length);

        [DllImport(Library, EntryPoint = "KestrabarSimTakeWrite",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int TakeWrite(int id, [Out] byte[] buffer, int capacity, int timeoutMs);

        [DllImport(Library, EntryPoint = "KestrabarSimLinkCount",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int LinkCount(int id);

        [DllImport(Library, EntryPoint = "KestrabarSimSetPipeName",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int SetPipeName([MarshalAs(UnmanagedType.LPStr)] string name);
    }
}
