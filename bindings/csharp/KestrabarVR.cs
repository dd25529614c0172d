// P/Invoke declarations of the KestrabarVR host library for Unity and .NET.
//
// The Unity package and the NuGet package carry this file compiled, with the
// libraries. Used on its own: put it into the project and
// KestrabarVR_API_x64.dll (Windows) or libKestrabarVR_API_x64.so (Linux)
// into the project's plugin folder. Every export is a plain C function; x64
// has one calling convention. Compile with unsafe code allowed (the structs
// of the extension set have fixed buffers).
//
// One library, chosen here: both classes, Kestrabar and KestrabarSim, call
// the library named by Kestrabar.Library. It is the simulator build
// (KestrabarVR_API_x64_sim) when KESTRABAR_SIMULATOR is defined, and in the
// Unity Editor unless KESTRABAR_PRODUCT_IN_EDITOR is defined; the product
// (KestrabarVR_API_x64) everywhere else. So a game runs the simulator in the
// Editor and the same code ships with the product.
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
using System.Reflection;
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

    /// <summary>The 29 exports of KestrabarVR_API_x64 and the extension set
    /// of KestrabarVR_Ext.h.</summary>
    public static partial class Kestrabar
    {
#if KESTRABAR_SIMULATOR || (UNITY_EDITOR && !KESTRABAR_PRODUCT_IN_EDITOR)
        public const string Library = "KestrabarVR_API_x64_sim";
        public static readonly bool IsSimulator = true;
#else
        public const string Library = "KestrabarVR_API_x64";
        public static readonly bool IsSimulator = false;
#endif

        /// <summary>Loads the library now, or throws a DllNotFoundException
        /// that says which file was looked for, where, and what to do. The
        /// initialisation wrappers call it; a game may call it earlier to
        /// report a missing library at start-up.</summary>
        public static void EnsureLoaded()
        {
            if (s_loaded) return;
            try
            {
                Marshal.Prelink(typeof(Kestrabar).GetMethod(
                    "InitRifleNative", BindingFlags.NonPublic | BindingFlags.Static));
                s_loaded = true;
            }
            catch (DllNotFoundException error)
            {
                throw new DllNotFoundException(MissingLibraryText(), error);
            }
        }

        static volatile bool s_loaded;

        /// <summary>.NET Core 3.0 and later (.NET 5+): makes both classes
        /// call the library `nameOrPath` instead of Kestrabar.Library: a
        /// file's path, or a name that .NET looks up as it does its own
        /// imports (a NuGet package's runtimes/&lt;rid&gt;/native/ included),
        /// such as "KestrabarVR_API_x64_sim". Call it once, before any other
        /// call. Mono, Unity and the .NET Framework have no such hook there:
        /// choose the build with KESTRABAR_SIMULATOR (Mono: or a dllmap), and
        /// this throws PlatformNotSupportedException.</summary>
        public static void UseLibrary(string nameOrPath)
        {
            Type native = Type.GetType("System.Runtime.InteropServices.NativeLibrary");
            Type resolverType = Type.GetType("System.Runtime.InteropServices.DllImportResolver");
            if (native == null || resolverType == null)
                throw new PlatformNotSupportedException(
                    "KestrabarVR: UseLibrary needs .NET Core 3.0 or later; on this runtime the " +
                    "library is " + Library + ", chosen when the binding is compiled " +
                    "(define KESTRABAR_SIMULATOR for the simulator build; Mono: a dllmap)");
            lock (s_logLock)
            {
                if (s_chosenLibrary != null)
                    throw new InvalidOperationException("KestrabarVR: UseLibrary was called already");
                s_chosenLibrary = nameOrPath;
                MethodInfo resolve = typeof(Kestrabar).GetMethod(
                    "Resolve", BindingFlags.NonPublic | BindingFlags.Static);
                native.GetMethod("SetDllImportResolver").Invoke(
                    null, new object[] { typeof(Kestrabar).Assembly,
                                         Delegate.CreateDelegate(resolverType, resolve) });
            }
        }

        static string s_chosenLibrary;

        // The DllImportResolver that UseLibrary installs: NativeLibrary.Load
        // of the chosen file or name, for this binding's imports only.
        static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (name != Library || s_chosenLibrary == null) return IntPtr.Zero;
            Type native = Type.GetType("System.Runtime.InteropServices.NativeLibrary");
            bool isPath = s_chosenLibrary.IndexOfAny(new[] { '/', '\\' }) >= 0;
            MethodInfo load = isPath
                ? native.GetMethod("Load", new[] { typeof(string) })
                : native.GetMethod("Load", new[] { typeof(string), typeof(Assembly),
                                                   typeof(DllImportSearchPath?) });
            object[] arguments = isPath ? new object[] { s_chosenLibrary }
                                        : new object[] { s_chosenLibrary, assembly, searchPath };
            try
            {
                return (IntPtr)load.Invoke(null, arguments);
            }
            catch (TargetInvocationException error)
            {
                throw new DllNotFoundException("KestrabarVR: the library " + s_chosenLibrary +
                                               " chosen with UseLibrary could not be loaded: " +
                                               error.InnerException.Message, error.InnerException);
            }
        }

        static string MissingLibraryText()
        {
            string file = Environment.OSVersion.Platform == PlatformID.Unix
                ? "lib" + Library + ".so" : Library + ".dll";
            return "KestrabarVR: the native library " + file + " (the " +
                   (IsSimulator ? "simulator" : "product") + " build) was not found. It is " +
                   "looked for beside the program and this assembly (" +
                   typeof(Kestrabar).Assembly.Location + "), in a Unity project's plugin folder " +
                   "(Runtime/Plugins/x86_64 of the KestrabarVR package, or Assets/Plugins/x86_64) " +
                   "for the platform its import settings select, in a NuGet package's " +
                   "runtimes/<rid>/native/, and on the system's library path (PATH on Windows, " +
                   "LD_LIBRARY_PATH on Linux). Put the file there" +
                   (IsSimulator ? ", or build without KESTRABAR_SIMULATOR to use the product " +
                                      "library (in the Unity Editor: define " +
                                      "KESTRABAR_PRODUCT_IN_EDITOR)."
                                : "; without a device, build with KESTRABAR_SIMULATOR and ship " +
                                      "KestrabarVR_API_x64_sim instead.");
        }

        // Initialisation: only the first call of any of these has an effect.
        // Each wrapper loads the library first (EnsureLoaded), so a missing
        // file is reported by name.
        [DllImport(Library, EntryPoint = "InitPersonalized", CallingConvention = CallingConvention.Cdecl)]
        static extern void InitPersonalizedNative([In] int[] order);

        public static void InitPersonalized(int[] order) // six channel ids
        {
            EnsureLoaded();
            InitPersonalizedNative(order);
        }

        [DllImport(Library, EntryPoint = "InitRifle", CallingConvention = CallingConvention.Cdecl)]
        static extern void InitRifleNative();

        public static void InitRifle()
        {
            EnsureLoaded();
            InitRifleNative();
        }

        [DllImport(Library, EntryPoint = "InitAsync", CallingConvention = CallingConvention.Cdecl)]
        static extern void InitAsyncNative();

        public static void InitAsync()
        {
            EnsureLoaded();
            InitAsyncNative();
        }

        [DllImport(Library, EntryPoint = "InitPistol", CallingConvention = CallingConvention.Cdecl)]
        static extern void InitPistolNative();

        public static void InitPistol()
        {
            EnsureLoaded();
            InitPistolNative();
        }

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

        /// <summary>The UTF-8 text at `text`, up to its NUL or `capacity`
        /// bytes.</summary>
        public static unsafe string Read(byte* text, int capacity)
        {
            if (text == null) return null;
            int length = 0;
            while (length < capacity && text[length] != 0) ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy((IntPtr)text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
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

    /// <summary>KestrabarState: what the library is doing.</summary>
    public enum KestrabarState
    {
        Uninitialised = 0, // before initialisation, or after Shutdown
        Searching = 1,     // a manager runs, no device is linked
        Linked = 2,        // at least one device is linked
        Companion = 3,     // the companion application holds the devices
        NoRadio = 4,       // no Bluetooth radio, or every radio is off
        NoService = 5,     // the system's Bluetooth service cannot be reached
        Paused = 6         // SetActive(false) and nothing linked
    }

    /// <summary>KestrabarLogLevel: the level of a log line.</summary>
    public enum KestrabarLogLevel
    {
        Trace = 0,   // every command: redirection, IsAlive, channel, each send
        Info = 1,    // searches, registration, links, battery, the companion
        Warning = 2, // a failure the library tries again
        Error = 3    // a failure it cannot recover from
    }

    /// <summary>KestrabarEventType.</summary>
    public enum KestrabarEventType
    {
        DeviceRegistered = 1,
        DeviceLinked = 2,
        DeviceUnlinked = 3,
        Battery = 4,           // Value: the new level
        State = 5,             // Value: the new KestrabarState
        CompanionTookOver = 6,
        CompanionGaveBack = 7,
        Trigger = 8,           // Text: the trigger line, Device: its device
        Lost = 9               // Value: events dropped while the queue was full
    }

    // The structs of KestrabarVR_Ext.h, member for member: blittable (fixed
    // byte buffers for the UTF-8 text, bytes for the one-byte bools), so a
    // call copies them without allocating. Each call sets Size itself.

    /// <summary>KestrabarStatus.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct KestrabarStatus
    {
        public uint Size;
        public int StateValue;
        public int Registered; // devices in the global channel of the current manager
        public int Linked;     // of them, linked now
        public int Error;      // the platform's error code behind NoRadio or NoService
        public fixed byte ReasonBytes[256];

        public KestrabarState State { get { return (KestrabarState)StateValue; } }

        /// <summary>One line: what is wrong and what to do; "" when nothing is.</summary>
        public string Reason
        {
            get { fixed (byte* text = ReasonBytes) return Utf8.Read(text, 256); }
        }
    }

    /// <summary>KestrabarHostCalls.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KestrabarHostCalls
    {
        public uint Size;
        public uint Initialisations; // calls of the Init exports since the library was loaded
        public uint LogSettings;     // calls of SetLogCallback and SetLogHandler
    }

    /// <summary>KestrabarDeviceInfo.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct KestrabarDeviceInfo
    {
        public uint Size;
        public fixed byte NameBytes[256];
        public byte LinkedByte;
        public byte BatteryReadByte;
        public byte Battery;     // 0..100, as GetBatteryLevel reports it
        public uint Channels;    // bit n set: in the list of channel id n
        public IntPtr Device;    // the record, as GetFirstDevice gives it; never released

        public string Name
        {
            get { fixed (byte* text = NameBytes) return Utf8.Read(text, 256); }
        }
        public bool IsLinked { get { return LinkedByte != 0; } }
        public bool BatteryRead { get { return BatteryReadByte != 0; } }
        public bool InChannel(int channel)
        {
            return channel >= 0 && channel < 32 && (Channels & (1u << channel)) != 0;
        }
    }

    /// <summary>KestrabarEvent.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct KestrabarEvent
    {
        public uint Size;
        public int TypeValue;
        public double Seconds;  // real time since the library was initialised
        public fixed byte DeviceBytes[256];
        public int Value;
        public fixed byte TextBytes[256];

        public KestrabarEventType Type { get { return (KestrabarEventType)TypeValue; } }
        /// <summary>The device's name, "" when the event concerns no device.</summary>
        public string Device
        {
            get { fixed (byte* text = DeviceBytes) return Utf8.Read(text, 256); }
        }
        public string Text
        {
            get { fixed (byte* text = TextBytes) return Utf8.Read(text, 256); }
        }
        public override string ToString()
        {
            return Type + " " + Device + " " + Value + " " + Text;
        }
    }

    /// <summary>The extension set (KestrabarVR_Ext.h): status, devices,
    /// events, the log callback, shutdown and the version.</summary>
    public static partial class Kestrabar
    {
        /// <summary>The default limit of the wait helpers, in milliseconds:
        /// the first discovery pass comes about 5.1 s after initialisation,
        /// plus a margin for a loaded machine.</summary>
        public const int DefaultWaitMs = 8000;

        [DllImport(Library, EntryPoint = "KestrabarGetStatus", CallingConvention = CallingConvention.Cdecl)]
        static extern byte GetStatusNative(ref KestrabarStatus status);

        /// <summary>The library's state now: no I/O, no wait, no allocation
        /// (a game may call it every frame).</summary>
        public static unsafe KestrabarStatus GetStatus()
        {
            var status = new KestrabarStatus();
            status.Size = (uint)sizeof(KestrabarStatus);
            GetStatusNative(ref status);
            return status;
        }

        [DllImport(Library, EntryPoint = "KestrabarGetDevices", CallingConvention = CallingConvention.Cdecl)]
        static extern int GetDevicesNative([In, Out] KestrabarDeviceInfo[] devices, int capacity);

        /// <summary>Every registered device of the current manager, by value.</summary>
        public static unsafe KestrabarDeviceInfo[] Devices()
        {
            int capacity = 8;
            while (true)
            {
                var devices = new KestrabarDeviceInfo[capacity];
                for (int i = 0; i < capacity; ++i) devices[i].Size = (uint)sizeof(KestrabarDeviceInfo);
                int count = GetDevicesNative(devices, capacity);
                if (count < 0) return new KestrabarDeviceInfo[0];
                if (count <= capacity)
                {
                    Array.Resize(ref devices, count);
                    return devices;
                }
                capacity = count; // more devices than room: grow and ask again
            }
        }

        [DllImport(Library, EntryPoint = "KestrabarPollEvent", CallingConvention = CallingConvention.Cdecl)]
        static extern byte PollEventNative(ref KestrabarEvent e);

        /// <summary>Takes the oldest queued event; false when there is none.
        /// Never blocks.</summary>
        public static unsafe bool PollEvent(out KestrabarEvent e)
        {
            e = new KestrabarEvent();
            e.Size = (uint)sizeof(KestrabarEvent);
            return PollEventNative(ref e) != 0;
        }

        [DllImport(Library, EntryPoint = "KestrabarGetHostCalls", CallingConvention = CallingConvention.Cdecl)]
        static extern byte GetHostCallsNative(ref KestrabarHostCalls calls);

        /// <summary>How often the library was initialised and given a log
        /// callback or handler (for a plug-in beside the game: has the game
        /// taken the library up itself?). False from a library without it.</summary>
        public static unsafe bool GetHostCalls(out KestrabarHostCalls calls)
        {
            calls = new KestrabarHostCalls();
            calls.Size = (uint)sizeof(KestrabarHostCalls);
            return GetHostCallsNative(ref calls) != 0;
        }

        [DllImport(Library, EntryPoint = "KestrabarShutdown", CallingConvention = CallingConvention.Cdecl)]
        static extern void ShutdownNative();

        /// <summary>Stops every device (the rumble stop is the last packet
        /// each receives) and every thread of the library, within 3 s. An
        /// initialisation afterwards starts afresh. Call it when the game
        /// quits (Unity: OnApplicationQuit).</summary>
        public static void Shutdown()
        {
            ShutdownNative();
        }

        [DllImport(Library, EntryPoint = "KestrabarVersion", CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr VersionNative();

        /// <summary>The library's version text, "1.2.0".</summary>
        public static unsafe string Version()
        {
            EnsureLoaded();
            return Utf8.Read((byte*)VersionNative(), 64);
        }

        /// <summary>Polls GetStatus until a device is linked: true then, false
        /// when `timeoutMs` has passed. For start-up and tests, not for a
        /// frame.</summary>
        public static bool WaitForLink(int timeoutMs = DefaultWaitMs)
        {
            DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs);
            while (true)
            {
                if (GetStatus().Linked > 0) return true;
                if (DateTime.UtcNow >= deadline) return false;
                System.Threading.Thread.Sleep(20);
            }
        }

        // ---- The log callback ----

        /// <summary>KestrabarLogFn: user pointer, one NUL-terminated UTF-8 line.</summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void LogFn(IntPtr user, IntPtr text);

        [DllImport(Library, EntryPoint = "KestrabarSetLogCallback", CallingConvention = CallingConvention.Cdecl)]
        static extern void SetLogCallbackNative(LogFn fn, IntPtr user);

        /// <summary>KestrabarLogHandler: user pointer, the line's level, one NUL-terminated UTF-8 line.</summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void LogHandlerFn(IntPtr user, int level, IntPtr line);

        [DllImport(Library, EntryPoint = "KestrabarSetLogHandler", CallingConvention = CallingConvention.Cdecl)]
        static extern void SetLogHandlerNative(LogHandlerFn fn, IntPtr user, int minLevel);

        // Where the log goes: a text callback, a level handler or neither.
        // Replaced whole, never changed, so a thunk reads one consistent
        // target.
        sealed class LogTarget
        {
            public Action<string> Text;
            public Action<KestrabarLogLevel, string> Level;
            public int MinLevel;
        }

        // The only delegates the library ever gets: static methods kept in
        // static fields for the life of the domain, so the garbage collector
        // never frees the code the library's writer thread may be calling
        // (a delegate made per call would be collected under its feet).
        // They pass each line to the newest target.
        static readonly LogFn s_logThunk = OnLogLine;
        static readonly LogHandlerFn s_levelThunk = OnLevelLine;
        static volatile LogTarget s_logTarget;
        // Guards s_logTarget's changes, s_logVersion and the exit hooks.
        // Never held across a call into the library: setting the log waits
        // for a call of the game's function under way, and that call may
        // itself set the log.
        static readonly object s_logLock = new object();
        static int s_logVersion;
        static bool s_unloadHooked;

        /// <summary>Sends every log message (a string with its line breaks,
        /// as standard output gets it) to `handler` instead of standard
        /// output, on the library's log writer thread (Unity's Debug.Log may
        /// be called there). null goes back to standard output; once that
        /// call returns the handler set before is never called again. It
        /// may be called from within the handler. It replaces a handler of
        /// SetLogHandler. An exception in the handler is dropped with its
        /// line: nothing may unwind into the library. When the domain
        /// unloads (the Unity Editor reloading scripts) the log is taken back
        /// first; when the process exits, the library is also shut down
        /// (KestrabarShutdown), which ends the log thread that Mono would
        /// otherwise wait for, initialised or not.</summary>
        public static void SetLogCallback(Action<string> handler)
        {
            SetLogTarget(handler == null ? null : new LogTarget { Text = handler });
        }

        /// <summary>Sends the log to `handler` line by line with each
        /// message's level (library 1.2): a line has no line breaks, empty
        /// lines are left out, and so is every message below `minLevel`
        /// (Info, the default, leaves out the lines of every command). The
        /// rules of SetLogCallback hold, which it replaces; null goes back to
        /// standard output.</summary>
        public static void SetLogHandler(Action<KestrabarLogLevel, string> handler,
                                         KestrabarLogLevel minLevel = KestrabarLogLevel.Info)
        {
            SetLogTarget(handler == null ? null
                                         : new LogTarget { Level = handler, MinLevel = (int)minLevel });
        }

        static void SetLogTarget(LogTarget target)
        {
            int version;
            lock (s_logLock)
            {
                HookExit();
                s_logTarget = target;
                version = ++s_logVersion;
            }
            // Two threads may reach the library in either order: one that
            // finds a newer setting after its call makes that call again, so
            // the library is left with the newest.
            while (true)
            {
                if (target == null)
                    SetLogCallbackNative(null, IntPtr.Zero);
                else if (target.Text != null)
                    SetLogCallbackNative(s_logThunk, IntPtr.Zero);
                else
                    SetLogHandlerNative(s_levelThunk, IntPtr.Zero, target.MinLevel);
                lock (s_logLock)
                {
                    if (s_logVersion == version) return;
                    version = s_logVersion;
                    target = s_logTarget;
                }
            }
        }

        // Called under s_logLock.
        static void HookExit()
        {
            if (s_unloadHooked) return;
            AppDomain.CurrentDomain.DomainUnload += delegate { SetLogTarget(null); };
            // The library's log thread joined the runtime by calling in;
            // Mono (and Unity's players) wait at exit for every such thread
            // to end, and this one ends only with the library: shut it down
            // then (the devices stop too). The library ends its log thread
            // also when it was never initialised.
            AppDomain.CurrentDomain.ProcessExit += delegate
            {
                SetLogTarget(null);
                ShutdownNative();
            };
            s_unloadHooked = true;
        }

        // Set on the library's writer thread once the runtime knows it.
        [ThreadStatic] static bool t_background;

        // The writer thread becomes a managed thread by calling in; as a
        // foreground thread the runtime would wait for it at exit.
        static void MakeBackground()
        {
            if (t_background) return;
            System.Threading.Thread.CurrentThread.IsBackground = true;
            t_background = true;
        }

        [MonoPInvokeCallback(typeof(LogFn))]
        static unsafe void OnLogLine(IntPtr user, IntPtr text)
        {
            MakeBackground();
            LogTarget target = s_logTarget;
            if (target == null || target.Text == null || text == IntPtr.Zero) return;
            try
            {
                target.Text(Utf8.Read((byte*)text, int.MaxValue));
            }
            catch (Exception)
            {
            }
        }

        [MonoPInvokeCallback(typeof(LogHandlerFn))]
        static unsafe void OnLevelLine(IntPtr user, int level, IntPtr line)
        {
            MakeBackground();
            LogTarget target = s_logTarget;
            if (target == null || target.Level == null || line == IntPtr.Zero) return;
            try
            {
                target.Level((KestrabarLogLevel)level, Utf8.Read((byte*)line, int.MaxValue));
            }
            catch (Exception)
            {
            }
        }
    }

    /// <summary>Marks a static method that native code calls: IL2CPP (Unity's
    /// ahead-of-time compiler) makes a native entry for it by this
    /// attribute's name.</summary>
    [AttributeUsage(AttributeTargets.Method)]
    internal sealed class MonoPInvokeCallbackAttribute : Attribute
    {
        public MonoPInvokeCallbackAttribute(Type type)
        {
        }
    }

    /// <summary>Control exports of the simulator build,
    /// KestrabarVR_API_x64_sim: a simulated radio with simulated devices.
    /// They reach the library that Kestrabar.Library names, so they work
    /// when it is the simulator build (KESTRABAR_SIMULATOR defined, or the
    /// Unity Editor); with the product library they throw
    /// EntryPointNotFoundException. Results are 0 on success and -1 for a
    /// bad argument.</summary>
    public static class KestrabarSim
    {
        public const string Library = Kestrabar.Library;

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

        /// <summary>WaitLinked with Kestrabar.DefaultWaitMs, which covers the
        /// first discovery pass.</summary>
        public static int WaitLinked(int id)
        {
            return WaitLinked(id, Kestrabar.DefaultWaitMs);
        }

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
