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
// - Text arguments (device names, JSON documents) are passed as UTF-8 on
//   every platform, by hand: the LPStr marshaller would use the ANSI code
//   page on Windows. Names match only when they are plain ASCII.
// - ListChannels, ListConnectedKestrabar and TryFirmwareUpdate return a
//   block that the caller owns. The wrappers below copy the text and release
//   the block with Marshal.FreeCoTaskMem, which is CoTaskMemFree on Windows
//   and free on Unix: the library's allocator on each platform.
using System;
using System.Runtime.InteropServices;
using System.Text;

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

        // Firmware and parameters. The result is UTF-16 text (or null) that
        // the caller releases with Marshal.FreeCoTaskMem: use
        // TryFirmwareUpdateText, which does.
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

        // Channel assignment. The names are NUL-terminated UTF-8.
        [DllImport(Library, EntryPoint = "AddToChannel", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        private static extern bool AddToChannelUtf8(int channel, [In] byte[] name);

        public static bool AddToChannel(int channel, string name)
        {
            return AddToChannelUtf8(channel, Utf8.Bytes(name));
        }

        [DllImport(Library, EntryPoint = "RemoveFromChannel",
                   CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        private static extern bool RemoveFromChannelUtf8(int channel, [In] byte[] name);

        public static bool RemoveFromChannel(int channel, string name)
        {
            return RemoveFromChannelUtf8(channel, Utf8.Bytes(name));
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void ClearChannel(int channel);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void SetChannelAutoFilling([MarshalAs(UnmanagedType.I1)] bool enabled);

        // JSON documents: the wrappers copy the text and release the block.
        [DllImport(Library, EntryPoint = "ListChannels", CallingConvention = CallingConvention.Cdecl)]
        private static extern IntPtr ListChannelsBlock();

        public static string ListChannels()
        {
            return Utf8.Take(ListChannelsBlock());
        }

        [DllImport(Library, EntryPoint = "ListConnectedKestrabar",
                   CallingConvention = CallingConvention.Cdecl)]
        private static extern IntPtr ListConnectedKestrabarBlock();

        public static string ListConnectedKestrabar()
        {
            return Utf8.Take(ListConnectedKestrabarBlock());
        }

        [DllImport(Library, EntryPoint = "InitChannels", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        private static extern bool InitChannelsUtf8([In] byte[] document);

        public static bool InitChannels(string document)
        {
            return InitChannelsUtf8(Utf8.Bytes(document));
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetDevices(); // opaque; never free it

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetFirstDevice(); // IntPtr.Zero when there is none

        // The extension set (KestrabarVR_Ext.h), as raw entry points: each
        // struct pointer is a caller's block with its size field set.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool KestrabarGetStatus(IntPtr status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int KestrabarGetDevices(IntPtr devices, int capacity);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool KestrabarPollEvent(IntPtr evt);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void KestrabarSetLogCallback(IntPtr fn, IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void KestrabarShutdown();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr KestrabarVersion(); // static text, never free it

        /// <summary>TryFirmwareUpdate with the answer copied and freed: the
        /// device's answer to the update request; "" when the versions are
        /// equal (no update request sent); null when the device did not
        /// answer (no version answer within 5 s: nothing more is sent; no
        /// update answer read), before initialisation or without a device
        /// manager.</summary>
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
                Marshal.FreeCoTaskMem(text);
            }
        }
    }

    /// <summary>UTF-8 text to and from the library.</summary>
    internal static class Utf8
    {
        /// <summary>NUL-terminated UTF-8 bytes of `text`; null stays null.</summary>
        public static byte[] Bytes(string text)
        {
            if (text == null) return null;
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        /// <summary>Copies a NUL-terminated UTF-8 block returned by the
        /// library and releases the block.</summary>
        public static string Take(IntPtr block)
        {
            if (block == IntPtr.Zero) return null;
            try
            {
                int length = 0;
                while (Marshal.ReadByte(block, length) != 0) ++length;
                byte[] bytes = new byte[length];
                Marshal.Copy(block, bytes, 0, length);
                return Encoding.UTF8.GetString(bytes);
            }
            finally
            {
                Marshal.FreeCoTaskMem(block);
            }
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
        private static extern int AddDeviceUtf8([In] byte[] name, int radio);

        /// <summary>A paired device with a UTF-8 name; its id or -1.</summary>
        public static int AddDevice(string name, int radio)
        {
            return AddDeviceUtf8(Utf8.Bytes(name), radio);
        }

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
        private static extern int SetFirmwareUtf8(int id, [In] byte[] version);

        public static int SetFirmware(int id, string version)
        {
            return SetFirmwareUtf8(id, Utf8.Bytes(version));
        }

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
        private static extern int SetPipeNameUtf8([In] byte[] name);

        public static int SetPipeName(string name)
        {
            return SetPipeNameUtf8(Utf8.Bytes(name));
        }

        // Helpers for a game's own tests: wait for a device, then read the
        // commands it received without the keep-alive bytes.
        public const int Kick = 0;    // KESTRABAR_SIM_KICK
        public const int Rumble = 1;  // KESTRABAR_SIM_RUMBLE

        /// <summary>A command packet as a device received it.</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct Command
        {
            public int Kind;   // Kick or Rumble
            public int Power;  // 0 to 255; 0 stops the motor
        }

        /// <summary>0 once the library has linked the device (a link is
        /// open and has carried its greeting), -1 on time-out, -2 for a bad
        /// id.</summary>
        [DllImport(Library, EntryPoint = "KestrabarSimWaitLinked",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int WaitLinked(int id, int timeoutMs);

        [DllImport(Library, EntryPoint = "KestrabarSimTakeNonKeepAliveWrite",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int TakeNonKeepAliveWrite(int id, [Out] byte[] buffer, int capacity,
                                                       int timeoutMs);

        [DllImport(Library, EntryPoint = "KestrabarSimDecodeCommand",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int DecodeCommand([In] byte[] bytes, int length, out Command command);

        /// <summary>0 with the next command the device received, -1 on
        /// time-out, -2 for a bad id, -3 when that write is no command
        /// packet.</summary>
        [DllImport(Library, EntryPoint = "KestrabarSimTakeCommand",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int TakeCommand(int id, out Command command, int timeoutMs);

        // Fault injection: the next `count` operations of a kind fail as if
        // the system had refused them.
        public const int FailThreadStart = 0;
        public const int FailSocketStartup = 1;
        public const int FailManagerAlloc = 2;
        public const int FailLinkAlloc = 3;
        public const int FailRecordAlloc = 4;
        public const int FailListCopy = 5;

        [DllImport(Library, EntryPoint = "KestrabarSimFailNext",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int FailNext(int kind, int count);

        [DllImport(Library, EntryPoint = "KestrabarSimFaultsLeft",
                   CallingConvention = CallingConvention.Cdecl)]
        public static extern int FaultsLeft(int kind);
    }
}
