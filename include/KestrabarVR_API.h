/*
 * KestrabarVR host library: the exports that a game or other host program
 * calls to drive KestrabarVR haptic devices over Bluetooth.
 *
 * Initialise once (InitRifle, InitPistol or InitPersonalized), then send
 * kicks, rumbles and shots to every device or to one channel. The library
 * finds, links and keeps alive the paired devices whose name begins with
 * "KestrabarVR " on threads of its own, and hands them to the maker's
 * companion application while that runs.
 *
 * Threads: every export may be called from any thread, also before the
 * first initialisation (it then returns its neutral result: nothing, 0,
 * false or null). Unless its comment says otherwise, an export returns
 * within milliseconds: it holds the library's internal locks only for short
 * copies and never waits for a device's answer.
 *
 * Channel ids: 0 every device, 1 the rifle pair (rifleBolt then rifleButt),
 * 2 rifleButt, 3 rifleBolt, 4 pistol1, 5 pistol2, 6 other, 7 vest.
 *
 * Returned blocks. ListChannels, ListConnectedKestrabar and
 * TryFirmwareUpdate return a block that belongs to the caller; the library
 * keeps no reference to it. Release each block once, with
 *   - Windows, any C or C++ host (MSVC, MinGW, clang-cl): CoTaskMemFree
 *     (<objbase.h>, ole32.lib). Not free(): the DLL's C runtime is not the
 *     host's.
 *   - Windows, .NET or Unity: Marshal.FreeCoTaskMem (the C# binding does it).
 *   - Linux: free(); .NET and Mono on Linux: Marshal.FreeCoTaskMem, which is
 *     free() there.
 * GetDevices and GetFirstDevice return pointers into the library: never
 * release them.
 *
 * Text: device names and JSON documents are NUL-terminated 8-bit text
 * (names match only where they are plain ASCII). TryFirmwareUpdate takes
 * and returns NUL-terminated UTF-16 text of the type KestrabarWChar:
 * wchar_t on Windows (so L"1.4.2" can be passed), char16_t elsewhere
 * (u"1.4.2").
 *
 * The log: the library writes one line per event to standard output, or,
 * when the environment variable KESTRABAR_LOG is set, to nowhere ("off") or
 * to the file of that path (appended to, created if missing). It is read
 * once, at the first line. No export waits for the log: lines go through a
 * bounded queue to one thread of the library, and a destination that does
 * not keep up loses lines (counted in one line), never time. A Windows game
 * without a console has no standard output: set KESTRABAR_LOG to a file
 * path to see the log.
 *
 * Unloading: the first initialisation (or the first log line, whichever
 * comes first) pins the library in the process, so a later FreeLibrary or
 * dlclose leaves it loaded (its threads keep running); before that it
 * unloads normally.
 *
 * This header compiles as C89 and later and as C++98 and later.
 */
#ifndef KESTRABARVR_API_H
#define KESTRABARVR_API_H

/* Version of the library this header belongs to. */
#define KESTRABARVR_VERSION_MAJOR 1
#define KESTRABARVR_VERSION_MINOR 1
#define KESTRABARVR_VERSION_PATCH 0
#define KESTRABARVR_VERSION_STR "1.1.0"
/* One number for comparisons: KESTRABARVR_VERSION >= KESTRABARVR_MAKE_VERSION(1, 0, 0). */
#define KESTRABARVR_MAKE_VERSION(major, minor, patch) (((major) << 24) | ((minor) << 8) | (patch))
#define KESTRABARVR_VERSION                                                      \
  KESTRABARVR_MAKE_VERSION(KESTRABARVR_VERSION_MAJOR, KESTRABARVR_VERSION_MINOR, \
                           KESTRABARVR_VERSION_PATCH)

#include <stdint.h>
#if defined(_WIN32)
#include <stddef.h> /* wchar_t in C */
#endif

#if defined(_WIN32)
#if defined(KESTRABARVR_BUILDING)
#define KESTRABARVR_API __declspec(dllexport)
#else
#define KESTRABARVR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KESTRABARVR_API __attribute__((visibility("default")))
#else
#define KESTRABARVR_API
#endif

/* One byte, 0 false and 1 true. */
#if defined(__cplusplus)
typedef bool KestrabarBool;
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
#include <stdbool.h>
typedef _Bool KestrabarBool;
#else
typedef unsigned char KestrabarBool;
#endif

/* One UTF-16 code unit. */
#if defined(_WIN32)
typedef wchar_t KestrabarWChar;
#elif defined(__cplusplus) && __cplusplus >= 201103L
typedef char16_t KestrabarWChar;
#else
typedef uint_least16_t KestrabarWChar;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @brief Opaque device record.
 *
 * Returned by GetFirstDevice and accepted by TestDevice, TryFirmwareUpdate,
 * StopUpdateMode and TrySendParam. A record is never freed: the pointer
 * stays valid for the life of the process, also after the device is gone
 * (commands to it are then dropped). Never release it.
 */
typedef struct KestrabarVRDevice* KestrabarDevice;

/* ---- Initialisation ----------------------------------------------------
 * Only the first call of any of the four has an effect, for the life of the
 * process; later calls, whatever order they pass, are ignored. Each returns
 * at once: discovery, linking and the companion link run on the library's
 * own threads (the first discovery pass starts about 5 seconds later, then
 * one pass every 5 seconds). The threads run until KestrabarShutdown
 * (KestrabarVR_Ext.h) or the end of the process; unloading the library does
 * not stop them. At the end of the process every linked device is sent a
 * rumble stop. */

/** @brief Initialises the library with a channel order of its own.
 *
 * @param order Six channel ids (2 to 7): the order in which empty channels
 *     are filled with newly found devices. Another id leaves its slot empty.
 *     The values are copied; the array need not outlive the call.
 */
KESTRABARVR_API void InitPersonalized(const int32_t* order);

/** @brief Initialises with the rifle order rifleButt, rifleBolt, pistol1,
 *  pistol2, other, vest (2, 3, 4, 5, 6, 7). */
KESTRABARVR_API void InitRifle(void);

/** @brief Second name of InitRifle (the same entry point). */
KESTRABARVR_API void InitAsync(void);

/** @brief Initialises with the pistol order pistol1, pistol2, rifleButt,
 *  rifleBolt, other, vest (4, 5, 2, 3, 6, 7). */
KESTRABARVR_API void InitPistol(void);

/** @brief Pauses (false) or resumes (true) the repeated discovery passes.
 *
 * Keep-alive, battery reading and commands go on while paused. Returns at
 * once.
 */
KESTRABARVR_API void SetActive(KestrabarBool active);

/** @brief Starts one discovery pass now, on a thread of its own; also while
 *  paused. Returns at once. A pass within a second of the last command is
 *  skipped. */
KESTRABARVR_API void ResearchOnce(void);

/** @brief Battery level.
 *
 * @returns The last level, 0 to 100, read from a linked device (or, while the
 *     companion application holds the devices, the level it reports); 0
 *     before initialisation or when no level is known. Returns at once.
 */
KESTRABARVR_API uint8_t GetBatteryLevel(void);

/* ---- Haptic commands ---------------------------------------------------
 * Powers 0 to 255; durations in seconds, 0 for no end. Each command is one
 * packet to every linked device of the channel (or one message to the
 * companion application); a timed rumble is stopped later by a timer thread
 * of the library. A command to an empty channel does nothing. Each call
 * returns once its packets are handed to the sockets; while the companion
 * application holds the devices, after one pipe write of at most 100 ms
 * (after one write that ran out of time, commands are dropped at once until
 * the companion reads again). */

/** @brief Kick on the rifle pair: KickChannel(power, 1). */
KESTRABARVR_API void Kick(uint8_t power);

/** @brief Kick on one channel: a kick of `power`, then a kick of 0 that
 *  ends it. */
KESTRABARVR_API void KickChannel(uint8_t power, int32_t channel);

/** @brief Rumble on the rifle pair: RumbleChannel(power, seconds, 1). */
KESTRABARVR_API void Rumble(uint8_t power, float seconds);

/** @brief Rumble on one channel for `seconds`.
 *
 * A timed rumble is stopped after `seconds` (power 0), unless a later timed
 * rumble on the device took the stop over. 0 gives no end of its own: the
 * rumble runs until a rumble of power 0, and a stop still pending from an
 * earlier timed rumble ends it at that rumble's time (so a game can change
 * the strength within a timed effect). */
KESTRABARVR_API void RumbleChannel(uint8_t power, float seconds, int32_t channel);

/** @brief Kick then rumble on the rifle pair. */
KESTRABARVR_API void Shot(uint8_t kick_power, uint8_t rumble_power, float seconds);

/** @brief Kick then rumble on one channel. */
KESTRABARVR_API void ShotChannel(uint8_t kick_power, uint8_t rumble_power, float seconds,
                                 int32_t channel);

/** @brief Greets one device with a test rumble; null or an unlinked device
 *  does nothing. */
KESTRABARVR_API void TestDevice(KestrabarDevice device);

/** @brief Kick power for a firing tempo.
 *
 * A pure computation: works without initialisation.
 *
 * @param seconds_between_shots Time between two shots in seconds.
 * @returns 0 at 0.03 s and below, rising to 255 at 0.13 s and above.
 */
KESTRABARVR_API uint8_t TempoToKickPower(float seconds_between_shots);

/* ---- Firmware and parameters -------------------------------------------
 * These talk to one device over its own link, never through the companion
 * application. */

/** @brief Compares the device's firmware version and asks for an update.
 *
 * Sends a version request, reads the device's answer line and compares it
 * with `expected_version`; when they differ, sends the 100 bytes of
 * `update_request` and reads the device's next answer line.
 *
 * Blocks the calling thread until the answer (or two answers) has been
 * read, the link fails or 5 seconds pass for an answer: up to about 10
 * seconds in all. Call it from a thread that may wait (not a game's main or
 * render thread).
 *
 * @param device A record from GetFirstDevice.
 * @param expected_version NUL-terminated UTF-16 text (L"1.4.2" on Windows,
 *     u"1.4.2" elsewhere).
 * @param update_request Exactly 100 readable bytes.
 * @returns NUL-terminated UTF-16 text of at most 99 units: the device's
 *     answer to the update request, or empty when the versions are equal (no
 *     update request sent). Null when the device did not answer: no version
 *     answer within 5 seconds (then nothing more is sent), or no update
 *     answer read (within 5 seconds, or the link failed or is down); null too
 *     for a null device, before initialisation and while the companion
 *     application holds the devices. The block belongs to the caller:
 *     release it with CoTaskMemFree on Windows (every toolchain;
 *     Marshal.FreeCoTaskMem from .NET) and free() elsewhere.
 */
KESTRABARVR_API KestrabarWChar* TryFirmwareUpdate(KestrabarDevice device,
                                                  const KestrabarWChar* expected_version,
                                                  const uint8_t* update_request);

/** @brief Tells the device to leave its update mode; reads no answer. */
KESTRABARVR_API void StopUpdateMode(KestrabarDevice device);

/** @brief Sends `length` bytes to the device unchanged, in one send call;
 *  reads no answer. */
KESTRABARVR_API void TrySendParam(KestrabarDevice device, const uint8_t* bytes, int32_t length);

/* ---- Trigger messages --------------------------------------------------
 * Trigger lines of the devices reach the library's log (standard output)
 * only. Both return at once; the listener runs on threads of its own. */

/** @brief Starts listening for trigger lines of the first registered
 *  device. */
KESTRABARVR_API void initTrigger(void);

/** @brief Stops listening; the listener ends within about 50 ms. */
KESTRABARVR_API void cancelTrigger(void);

/* ---- Channel assignment ------------------------------------------------ */

/** @brief Puts a registered device into a channel.
 *
 * @param channel 2 to 7.
 * @param name The device's name, NUL-terminated 8-bit text.
 * @returns true when the device was added; false before initialisation,
 *     for channel 0, an unknown name, or a device already in the channel.
 */
KESTRABARVR_API KestrabarBool AddToChannel(int32_t channel, const char* name);

/** @brief Takes a device out of a channel.
 *
 * @returns true when it was in the channel and has been taken out.
 */
KESTRABARVR_API KestrabarBool RemoveFromChannel(int32_t channel, const char* name);

/** @brief Empties a channel (2 to 7); the devices stay registered and linked. */
KESTRABARVR_API void ClearChannel(int32_t channel);

/** @brief Switches the automatic filling of empty channels with new devices. */
KESTRABARVR_API void SetChannelAutoFilling(KestrabarBool enabled);

/* ---- JSON documents ---------------------------------------------------- */

/** @brief The six assignable channels and their devices.
 *
 * @returns NUL-terminated JSON text {"channels" : {...}} with each channel's
 *     devices ("batteryLevel", "name"); "channels" is null before
 *     initialisation and while the companion application holds the devices.
 *     Null only when no memory could be had. The block belongs to the
 *     caller: release it with CoTaskMemFree on Windows (every toolchain;
 *     Marshal.FreeCoTaskMem from .NET) and free() elsewhere.
 */
KESTRABARVR_API char* ListChannels(void);

/** @brief Every registered device.
 *
 * @returns NUL-terminated JSON text {"Connected" : [...]}; released as the
 *     result of ListChannels.
 */
KESTRABARVR_API char* ListConnectedKestrabar(void);

/** @brief Replaces the assignment of the six channels.
 *
 * @param document NUL-terminated JSON text (UTF-8) shaped as the result of
 *     ListChannels; only the "name" members are read. Names that no
 *     registered device bears are kept and placed when the device turns up.
 * @returns true when the text parsed and was applied; false when it did not
 *     parse, when there is no device manager (before initialisation and
 *     while the companion application holds the devices), or when
 *     `document` is null. Nothing changes when it returns false.
 */
KESTRABARVR_API KestrabarBool InitChannels(const char* document);

/** @brief Opaque pointer to the current channel lists (an empty collection
 *  when there is none). Never release it. */
KESTRABARVR_API void* GetDevices(void);

/** @brief The first registered device, for TestDevice and the firmware
 *  exports; null when there is none. Never release it. */
KESTRABARVR_API KestrabarDevice GetFirstDevice(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTRABARVR_API_H */
