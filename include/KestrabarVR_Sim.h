/*
 * Control exports of the simulator build (KestrabarVR_API_x64_sim): a
 * simulated radio with simulated paired devices, for tests and for hosts
 * without hardware. Safe to call from any thread, also before the first
 * initialisation. Unless stated otherwise, int results are 0 on success and
 * -1 for a bad argument.
 */
#ifndef KESTRABARVR_SIM_H
#define KESTRABARVR_SIM_H

#include "KestrabarVR_API.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Before the first initialisation: run the library's clock and every sleep
 * `factor` times faster than real time (default 1; <= 0 is ignored). */
KESTRABARVR_API void KestrabarSimSetTimeScale(double factor);
/* Number of simulated radios, 0 to 8 (default 1); 0 makes radio search fail. */
KESTRABARVR_API int KestrabarSimSetRadioCount(int count);
/* Adds a paired device (UTF-8 name, at most 247 UTF-16 units) on a radio.
 * Returns its id (0, 1, 2, ... in the order of adding) or -1. Simulated
 * devices stay paired for the life of the process, through KestrabarShutdown
 * and every new initialisation (which finds them again, as the library finds
 * a radio's paired devices): adding a name the radio already has returns
 * that device's id and makes it as new (switched on, authenticated, no
 * battery byte, no firmware, no send call queued), so a test that adds its
 * devices, initialises and shuts down can run again in the same process. */
KESTRABARVR_API int KestrabarSimAddDevice(const char* name, int radio);
/* false switches the device off: its link is cut and connections fail. */
KESTRABARVR_API int KestrabarSimSetReachable(int id, KestrabarBool reachable);
/* false: reported not authenticated until the library asks to authenticate. */
KESTRABARVR_API int KestrabarSimSetAuthenticated(int id, KestrabarBool authenticated);
/* While linked, sends the byte `level` (0 to 255) every 5 simulated seconds;
 * -1 silences it (the default). */
KESTRABARVR_API int KestrabarSimSetBattery(int id, int level);
/* Answers version requests with 0xBD, the text and a line feed, and update
 * requests with 0xBD "OK" and a line feed. Null: no answers (default). */
KESTRABARVR_API int KestrabarSimSetFirmware(int id, const char* version);
/* The device sends these bytes now. Returns `length`, or -1 when not linked. */
KESTRABARVR_API int KestrabarSimSend(int id, const unsigned char* bytes, int length);
/* Takes the oldest send call of the library on this device not yet taken,
 * waiting up to `timeout_ms` real milliseconds. Returns its length, -1 on
 * time-out, -2 for a bad id or a buffer too small (the write stays queued). */
KESTRABARVR_API int KestrabarSimTakeWrite(int id, unsigned char* buffer, int capacity,
                                          int timeout_ms);
/* How many links the library has opened to this device so far. */
KESTRABARVR_API int KestrabarSimLinkCount(int id);
/* Before the first initialisation: the companion pipe name to look for. */
KESTRABARVR_API int KestrabarSimSetPipeName(const char* name);

/* Helpers for a game's own tests: wait for a device, then read the commands
 * it received ("kick 200 reached device 0") without the keep-alive bytes
 * that the library sends every second. The first command a device receives
 * on each new link is the library's greeting: a rumble of power 204, and its
 * stop one second later. */

/* Command kinds: the third byte of a command packet (2A B0 kind power). */
#define KESTRABAR_SIM_KICK 0
#define KESTRABAR_SIM_RUMBLE 1

/* A command packet as a device received it. */
typedef struct KestrabarSimCommand {
  int kind;  /* KESTRABAR_SIM_KICK or KESTRABAR_SIM_RUMBLE */
  int power; /* 0 to 255; 0 stops the motor */
} KestrabarSimCommand;

/* Waits up to `timeout_ms` real milliseconds until the library has linked
 * the device: a link is open and the library has sent on it (its greeting),
 * so a command sent from now on reaches the device. Returns 0 once linked,
 * -1 on time-out, -2 for a bad id. */
KESTRABARVR_API int KestrabarSimWaitLinked(int id, int timeout_ms);
/* KestrabarSimTakeWrite, dropping the keep-alive bytes (a write of the one
 * byte 0x4C) queued ahead of the write it returns; `timeout_ms` bounds the
 * whole wait. Same results as KestrabarSimTakeWrite. */
KESTRABARVR_API int KestrabarSimTakeNonKeepAliveWrite(int id, unsigned char* buffer, int capacity,
                                                      int timeout_ms);
/* Decodes a command packet: the 4 bytes 2A B0, a kind (0 or 1) and a power.
 * Returns 0 and fills `command`, or -1 when the bytes are no command packet
 * or an argument is null. */
KESTRABARVR_API int KestrabarSimDecodeCommand(const unsigned char* bytes, int length,
                                              KestrabarSimCommand* command);
/* Takes the next write that is not a keep-alive byte and decodes it, waiting
 * up to `timeout_ms` real milliseconds. Returns 0 with the command filled in,
 * -1 on time-out, -2 for a bad id or a null `command`, -3 when that write is
 * no command packet (it stays queued: KestrabarSimTakeWrite takes it). */
KESTRABARVR_API int KestrabarSimTakeCommand(int id, KestrabarSimCommand* command, int timeout_ms);

/* Fault injection: the next `count` operations of a kind fail as if the
 * system had refused them, so a game's tests (and ours) can see that the
 * library recovers. Kinds: */
#define KESTRABAR_SIM_FAIL_THREAD_START 0   /* any worker thread start */
#define KESTRABAR_SIM_FAIL_SOCKET_STARTUP 1 /* a manager's socket start-up */
#define KESTRABAR_SIM_FAIL_MANAGER_ALLOC 2  /* building a device manager */
#define KESTRABAR_SIM_FAIL_LINK_ALLOC 3     /* building the companion link */
#define KESTRABAR_SIM_FAIL_RECORD_ALLOC 4   /* a new device record */
#define KESTRABAR_SIM_FAIL_LIST_COPY 5      /* a worker's copy of the channel lists */
/* Sets how many operations of `kind` fail next (0 clears). 0, or -1 for a
 * bad kind or a negative count. */
KESTRABARVR_API int KestrabarSimFailNext(int kind, int count);
/* How many operations of `kind` are still to fail, or -1 for a bad kind. */
KESTRABARVR_API int KestrabarSimFaultsLeft(int kind);

#ifdef __cplusplus
}
#endif

#endif /* KESTRABARVR_SIM_H */
