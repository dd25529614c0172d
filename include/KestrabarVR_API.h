/*
 * KestrabarVR host library: the exports that a game or other host program
 * calls to drive KestrabarVR haptic devices.
 *
 * Initialise once (InitRifle, InitPistol or InitPersonalized), then send
 * kicks, rumbles and shots to every device or to one channel. Every export
 * may be called from any thread; none blocks for long except
 * TryFirmwareUpdate, which waits for the device's answer.
 *
 * Channel ids: 0 every device, 1 the rifle pair (bolt then butt),
 * 2 rifleButt, 3 rifleBolt, 4 pistol1, 5 pistol2, 6 other, 7 vest.
 */
#ifndef KESTRABARVR_API_H
#define KESTRABARVR_API_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(KESTRABARVR_BUILDING)
#define KESTRABARVR_API __declspec(dllexport)
#else
#define KESTRABARVR_API __declspec(dllimport)
#endif
#else
#define KESTRABARVR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
typedef char16_t KestrabarWChar;
#else
typedef uint_least16_t KestrabarWChar; /* one UTF-16 unit (wchar_t on Windows) */
#endif

/* Opaque device record; valid for the life of the process. */
typedef struct KestrabarVRDevice* KestrabarDevice;

/* Initialisation: only the first call of any of these has an effect. */
KESTRABARVR_API void InitPersonalized(const int32_t* order); /* six channel ids */
KESTRABARVR_API void InitRifle(void);                        /* order 2,3,4,5,6,7 */
KESTRABARVR_API void InitAsync(void);                        /* same entry as InitRifle */
KESTRABARVR_API void InitPistol(void);                       /* order 4,5,2,3,6,7 */

KESTRABARVR_API void SetActive(bool active); /* pause or resume repeated discovery */
KESTRABARVR_API void ResearchOnce(void);     /* one discovery pass now */
KESTRABARVR_API uint8_t GetBatteryLevel(void);

/* Haptic commands. Powers 0 to 255; durations in seconds, 0 for no end. */
KESTRABARVR_API void Kick(uint8_t power);
KESTRABARVR_API void KickChannel(uint8_t power, int32_t channel);
KESTRABARVR_API void Rumble(uint8_t power, float seconds);
KESTRABARVR_API void RumbleChannel(uint8_t power, float seconds, int32_t channel);
KESTRABARVR_API void Shot(uint8_t kick_power, uint8_t rumble_power, float seconds);
KESTRABARVR_API void ShotChannel(uint8_t kick_power, uint8_t rumble_power, float seconds,
                                 int32_t channel);
KESTRABARVR_API void TestDevice(KestrabarDevice device);
KESTRABARVR_API uint8_t TempoToKickPower(float seconds_between_shots);

/* Firmware and parameters. The returned text is malloc'ed; free it. */
KESTRABARVR_API KestrabarWChar* TryFirmwareUpdate(KestrabarDevice device,
                                                  const KestrabarWChar* expected_version,
                                                  const uint8_t* update_request /* 100 bytes */);
KESTRABARVR_API void StopUpdateMode(KestrabarDevice device);
KESTRABARVR_API void TrySendParam(KestrabarDevice device, const uint8_t* bytes, int32_t length);

/* Trigger messages of a device go to the diagnostic log. */
KESTRABARVR_API void initTrigger(void);
KESTRABARVR_API void cancelTrigger(void);

/* Channel assignment. */
KESTRABARVR_API bool AddToChannel(int32_t channel, const char* name);
KESTRABARVR_API bool RemoveFromChannel(int32_t channel, const char* name);
KESTRABARVR_API void ClearChannel(int32_t channel);
KESTRABARVR_API void SetChannelAutoFilling(bool enabled);

/* JSON documents. Returned texts come from CoTaskMemAlloc on Windows and
 * malloc elsewhere; free them with CoTaskMemFree or free. */
KESTRABARVR_API char* ListChannels(void);
KESTRABARVR_API char* ListConnectedKestrabar(void);
KESTRABARVR_API bool InitChannels(const char* document);
KESTRABARVR_API void* GetDevices(void); /* opaque; never free it */
KESTRABARVR_API KestrabarDevice GetFirstDevice(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTRABARVR_API_H */
