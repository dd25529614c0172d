/* A game as the SDK's users write one: it includes the installed headers,
 * links the library through the SDK (CMake package, pkg-config or the MSVC
 * import library on Windows), and releases every returned block with the
 * function the header names. Compiled as C99 and as C++ (host.cpp).
 *
 *   host           drives the simulator build: a device is found, linked,
 *                  kicked, listed, asked for a firmware update, and its
 *                  battery level read
 *   host product   (with KVR_HOST_PRODUCT) the product build before
 *                  initialisation: neutral results, nothing is started
 *
 * On Windows it also reads the version resource of the DLL it was linked
 * with and compares it with the header's version. Exit code 0 when every
 * check passed. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KestrabarVR_API.h"
#if !defined(KVR_HOST_PRODUCT)
#include "KestrabarVR_Sim.h"
#endif

#if defined(_WIN32)
#include <objbase.h>
#include <windows.h>
#define KVR_RELEASE(block) CoTaskMemFree(block)
#define KVR_TEXT(literal) L##literal
#else
#include <time.h>
#define KVR_RELEASE(block) free(block)
#if defined(__cplusplus) && __cplusplus >= 201103L
#define KVR_TEXT(literal) u##literal
#endif
#endif

static int g_failed = 0;
static int g_passed = 0;

static void check(int ok, const char* what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    fprintf(stderr, "FAIL: %s\n", what);
  }
}

#if defined(_WIN32)
/* The DLL's version resource names the header's version. */
static void checkVersionResource(const wchar_t* dll) {
  wchar_t path[MAX_PATH];
  DWORD handle = 0;
  DWORD size;
  void* data;
  VS_FIXEDFILEINFO* fixed = NULL;
  wchar_t* product = NULL;
  UINT length = 0;
  HMODULE module = GetModuleHandleW(dll);
  check(module != NULL, "the DLL was loaded through the import library");
  if (module == NULL) return;
  GetModuleFileNameW(module, path, MAX_PATH);
  size = GetFileVersionInfoSizeW(path, &handle);
  check(size > 0, "the DLL has a version resource");
  if (size == 0) return;
  data = malloc(size);
  if (data != NULL && GetFileVersionInfoW(path, 0, size, data) &&
      VerQueryValueW(data, L"\\", (void**)&fixed, &length) && fixed != NULL) {
    check(HIWORD(fixed->dwFileVersionMS) == KESTRABARVR_VERSION_MAJOR &&
              LOWORD(fixed->dwFileVersionMS) == KESTRABARVR_VERSION_MINOR &&
              HIWORD(fixed->dwFileVersionLS) == KESTRABARVR_VERSION_PATCH,
          "file version of the resource is the header's version");
    check(fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
              fixed->dwProductVersionLS == fixed->dwFileVersionLS,
          "product version equals file version");
    check(VerQueryValueW(data, L"\\StringFileInfo\\040904B0\\ProductName", (void**)&product,
                         &length) &&
              product != NULL && wcscmp(product, L"KestrabarVR SDK") == 0,
          "product name of the resource");
    product = NULL;
    check(VerQueryValueW(data, L"\\StringFileInfo\\040904B0\\CompanyName", (void**)&product,
                         &length) &&
              product != NULL && wcscmp(product, L"KestrabarVR") == 0,
          "company name of the resource");
    product = NULL;
    check(VerQueryValueW(data, L"\\StringFileInfo\\040904B0\\LegalCopyright", (void**)&product,
                         &length) &&
              product != NULL && wcsncmp(product, L"Copyright (C) ", 14) == 0,
          "copyright line of the resource");
  } else {
    check(0, "the version resource can be read");
  }
  free(data);
}
#endif

#if defined(KVR_HOST_PRODUCT)
static void run(void) {
  static const uint8_t request[100] = {0};
#if defined(KVR_TEXT)
  const KestrabarWChar* expected = KVR_TEXT("1.4.2");
#else
  static const KestrabarWChar expected[] = {'1', '.', '4', '.', '2', 0};
#endif
  char* channels;
  check(TempoToKickPower(0.08f) == 128, "TempoToKickPower(0.08) is 128");
  check(GetBatteryLevel() == 0, "no battery level before initialisation");
  check(TryFirmwareUpdate(NULL, expected, request) == NULL,
        "TryFirmwareUpdate before initialisation is null");
  channels = ListChannels();
  check(channels != NULL && strstr(channels, "\"channels\" : null") != NULL,
        "ListChannels before initialisation");
  KVR_RELEASE(channels);
#if defined(_WIN32)
  checkVersionResource(L"KestrabarVR_API_x64.dll");
#endif
}
#else
static void sleepMs(int ms) {
#if defined(_WIN32)
  Sleep((DWORD)ms);
#else
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
#endif
}

/* True when the UTF-16 text equals the ASCII text. */
static int sameText(const KestrabarWChar* text, const char* ascii) {
  size_t i = 0;
  if (text == NULL) return 0;
  for (; ascii[i] != 0; ++i) {
    if (text[i] != (KestrabarWChar)(unsigned char)ascii[i]) return 0;
  }
  return text[i] == 0;
}

/* Takes the library's writes to device `id` until one equals `packet`. */
static int takeUntil(int id, const unsigned char* packet, int length) {
  unsigned char buffer[256];
  int i;
  for (i = 0; i < 100; ++i) {
    const int n = KestrabarSimTakeWrite(id, buffer, (int)sizeof buffer, 100);
    if (n == length && memcmp(buffer, packet, (size_t)length) == 0) return 1;
  }
  return 0;
}

static void run(void) {
  static const unsigned char kick[4] = {0x2A, 0xB0, 0x00, 0xC8};
  static const uint8_t request[100] = {0x2A, 0xB0, 0x03};
#if defined(KVR_TEXT)
  const KestrabarWChar* newer = KVR_TEXT("1.3");
  const KestrabarWChar* same = KVR_TEXT("1.2");
#else
  static const KestrabarWChar newer[] = {'1', '.', '3', 0};
  static const KestrabarWChar same[] = {'1', '.', '2', 0};
#endif
  KestrabarDevice device;
  KestrabarWChar* answer;
  char* connected;
  int id;
  int i;
  uint8_t battery = 0;

  KestrabarSimSetTimeScale(20.0);
  id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  check(id >= 0, "simulated device added");
  if (id < 0) return;
  KestrabarSimSetBattery(id, 77);
  KestrabarSimSetFirmware(id, "1.2");
  InitRifle();
  for (i = 0; i < 300 && KestrabarSimLinkCount(id) < 1; ++i) sleepMs(50);
  check(KestrabarSimLinkCount(id) >= 1, "the device is linked");

  Kick(200);
  check(takeUntil(id, kick, 4), "Kick(200) reaches the device");

  connected = ListConnectedKestrabar();
  check(connected != NULL && strstr(connected, "\"name\" : \"KestrabarVR 0001\"") != NULL,
        "ListConnectedKestrabar lists the device");
  KVR_RELEASE(connected);

  device = GetFirstDevice();
  check(device != NULL, "GetFirstDevice");
  answer = TryFirmwareUpdate(device, newer, request);
  check(sameText(answer, "OK"), "TryFirmwareUpdate: the device's answer \"OK\"");
  KVR_RELEASE(answer);
  answer = TryFirmwareUpdate(device, same, request);
  check(answer != NULL && answer[0] == 0, "TryFirmwareUpdate: no update needed, empty text");
  KVR_RELEASE(answer);

  for (i = 0; i < 200 && battery != 77; ++i) {
    battery = GetBatteryLevel();
    if (battery != 77) sleepMs(50);
  }
  check(battery == 77, "battery level of the device");
#if defined(_WIN32)
  checkVersionResource(L"KestrabarVR_API_x64_sim.dll");
#endif
}
#endif

int main(void) {
  run();
  fprintf(stderr, "%s host, %s %s: %d checks passed, %d failed\n",
#if defined(__cplusplus)
          "C++",
#else
          "C",
#endif
#if defined(KVR_HOST_PRODUCT)
          "product library",
#else
          "simulator library",
#endif
          KESTRABARVR_VERSION_STR, g_passed, g_failed);
  fflush(stdout);
  return g_failed == 0 ? 0 : 1;
}
