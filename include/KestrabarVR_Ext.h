/*
 * KestrabarVR host library: what a game can see of the library beyond the
 * 29 exports of KestrabarVR_API.h. Every library build (the product on
 * Windows and Linux, and the simulator) exports these beside them.
 *
 *   KestrabarGetStatus      linked or not, and why not, in one call per frame
 *   KestrabarGetDevices     every registered device by value
 *   KestrabarPollEvent      devices that come and go, batteries, state
 *                           changes, the companion hand-over, trigger lines
 *   KestrabarSetLogCallback the library's log into the game's own console
 *   KestrabarShutdown       stops every device and thread, for a clean exit
 *   KestrabarVersion        the library's version text
 *
 * Structs: each begins with `size`, which the caller sets to sizeof the
 * struct it passes. Later versions only add members at the end; the library
 * fills no more than `size` bytes, so a game built against this header
 * keeps working with a newer library. A size smaller than the struct of
 * this header is refused (the call returns false or -1 and writes nothing).
 *
 * Threads: every function may be called from any thread, also before the
 * first initialisation and after KestrabarShutdown. None but
 * KestrabarShutdown waits for anything: they copy what the library already
 * knows and return within microseconds.
 *
 * Text is NUL-terminated UTF-8 in the struct's own buffers; nothing is
 * allocated for the caller and nothing needs releasing.
 *
 * This header compiles as C89 and later and as C++98 and later.
 */
#ifndef KESTRABARVR_EXT_H
#define KESTRABARVR_EXT_H

#include "KestrabarVR_API.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the library is doing, as KestrabarGetStatus reports it. */
typedef enum KestrabarState {
  KESTRABAR_STATE_UNINITIALISED = 0, /* before initialisation, or after KestrabarShutdown */
  KESTRABAR_STATE_SEARCHING = 1,     /* a manager runs, no device is linked */
  KESTRABAR_STATE_LINKED = 2,        /* at least one device is linked */
  KESTRABAR_STATE_COMPANION = 3,     /* the companion application holds the devices */
  KESTRABAR_STATE_NO_RADIO = 4,      /* no Bluetooth radio, or every radio is off */
  KESTRABAR_STATE_NO_SERVICE = 5,    /* the system's Bluetooth service cannot be reached */
  KESTRABAR_STATE_PAUSED = 6         /* SetActive(false) and nothing linked */
} KestrabarState;

typedef struct KestrabarStatus {
  uint32_t size;      /* sizeof(KestrabarStatus), set by the caller */
  int32_t state;      /* a KestrabarState */
  int32_t registered; /* devices in the global channel of the current manager */
  int32_t linked;     /* of them, linked now */
  int32_t error;      /* the platform's error code behind NO_RADIO or NO_SERVICE, else 0 */
  char reason[256];   /* one UTF-8 line: what is wrong and what to do; "" when nothing is */
} KestrabarStatus;

/** @brief The library's state in one copy: cheap enough for every frame.
 *
 * No I/O and no wait: it reads what the library's threads last saw. NO_RADIO
 * and NO_SERVICE come from the last discovery pass (one every 5 seconds), so
 * the state is right within one discovery period of a change.
 *
 * @param status Caller's struct with `size` set.
 * @returns true when `status` was filled; false for NULL or a `size` below
 *     sizeof(KestrabarStatus) (nothing written then).
 */
KESTRABARVR_API KestrabarBool KestrabarGetStatus(KestrabarStatus* status);

typedef struct KestrabarDeviceInfo {
  uint32_t size;              /* sizeof(KestrabarDeviceInfo), set by the caller */
  char name[256];             /* UTF-8 */
  KestrabarBool linked;       /* a link to the device is open now */
  KestrabarBool battery_read; /* a level has been read since the device was linked */
  uint8_t battery;            /* 0..100, as GetBatteryLevel reports it */
  uint32_t channels;          /* bit n set: in the list of channel id n (0 global .. 7 vest) */
  KestrabarDevice device;     /* the record, as GetFirstDevice gives it; never released */
} KestrabarDeviceInfo;

/** @brief Every device of the current manager's global channel, in its order.
 *
 * A copy: the entries stay as they are when the devices change. No I/O, no
 * wait. Before initialisation, after KestrabarShutdown and while the
 * companion application holds the devices there are none (0).
 *
 * @param devices Array of `capacity` entries, each with `size` set.
 * @param capacity Entries the array holds; 0 only counts.
 * @returns How many devices there are, also when more than `capacity` (the
 *     first `capacity` are filled, so a short array can be grown and the
 *     call repeated); -1 for a NULL array with capacity > 0, a negative
 *     capacity or an entry whose `size` is too small.
 */
KESTRABARVR_API int32_t KestrabarGetDevices(KestrabarDeviceInfo* devices, int32_t capacity);

typedef enum KestrabarEventType {
  KESTRABAR_EVENT_DEVICE_REGISTERED = 1,
  KESTRABAR_EVENT_DEVICE_LINKED = 2,
  KESTRABAR_EVENT_DEVICE_UNLINKED = 3,
  KESTRABAR_EVENT_BATTERY = 4, /* value: the new level, when it changed */
  KESTRABAR_EVENT_STATE = 5,   /* value: the new KestrabarState */
  KESTRABAR_EVENT_COMPANION_TOOK_OVER = 6,
  KESTRABAR_EVENT_COMPANION_GAVE_BACK = 7,
  KESTRABAR_EVENT_TRIGGER = 8, /* text: the trigger line, device: its device */
  KESTRABAR_EVENT_LOST = 9     /* value: events dropped while the queue was full */
} KestrabarEventType;

typedef struct KestrabarEvent {
  uint32_t size;    /* sizeof(KestrabarEvent), set by the caller */
  int32_t type;     /* a KestrabarEventType */
  double seconds;   /* real time since the library was initialised */
  char device[256]; /* UTF-8 name, "" when the event concerns no device */
  int32_t value;
  char text[256];
} KestrabarEvent;

/** @brief Takes the oldest event of the library's queue.
 *
 * Events are queued from the moment of initialisation, at most 1024; when
 * the queue is full, newer events are dropped and counted, and the first
 * event taken after that is one KESTRABAR_EVENT_LOST with the count. Each
 * initialisation starts with an empty queue and no drop count (what the
 * last session left untaken can be polled until then). The
 * events of one device come in the order they happened. Never blocks.
 *
 * @param event Caller's struct with `size` set.
 * @returns true when an event was taken into `event`; false when there is
 *     none, and for NULL or a `size` that is too small.
 */
KESTRABARVR_API KestrabarBool KestrabarPollEvent(KestrabarEvent* event);

/** @brief Log callback: one whole log line of UTF-8 text (with its line
 *  breaks, as the log writes it), NUL-terminated, valid during the call. */
typedef void (*KestrabarLogFn)(void* user, const char* text);

/** @brief Sends the log to `fn` instead of standard output or the
 *  destination of KESTRABAR_LOG.
 *
 * The callback runs on the library's log writer thread, never on the
 * thread of an export, one line at a time and in order. It may call any
 * of the library's functions. A slow callback delays only the writer: lines
 * then queue and are dropped and counted, as with a blocked standard output.
 * Lines logged before the callback is set, and still queued, go to it.
 *
 * @param fn The callback; NULL goes back to standard output or
 *     KESTRABAR_LOG. Once the call returns, the callback set before is
 *     never called again (a script that held it may be unloaded).
 * @param user Passed to every call of `fn`.
 */
KESTRABARVR_API void KestrabarSetLogCallback(KestrabarLogFn fn, void* user);

/** @brief Ends the library cleanly, from any thread, any number of times.
 *
 * Every linked device receives the rumble stop as its last packet and its
 * link is closed; the companion link, discovery, keep-alive, battery, stop
 * timer, trigger listener and log writer threads end (the queued log is
 * written first). Returns when they have ended: within 3 seconds, also
 * when a device never answers. Afterwards every export behaves as before
 * initialisation, and an initialisation export initialises afresh
 * (Channels.txt is read again, the companion link started again). Device
 * records stay valid. Called from the log callback, it returns without
 * waiting for the log writer, which ends once the callback returns.
 *
 * A process that exits without calling it still sends the rumble stop to
 * every linked device.
 */
KESTRABARVR_API void KestrabarShutdown(void);

/** @brief The library's version, KESTRABARVR_VERSION_STR of the headers it
 *  was built with ("1.1.0"): static text, never released. */
KESTRABARVR_API const char* KestrabarVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTRABARVR_EXT_H */
