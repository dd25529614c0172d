/* Compiled by check_header.sh as C89, C99, C11 and C17, and as C++98 to
 * C++20 (through header_host.cpp), with each compiler at hand: the public
 * header must compile without a warning, give the types their sizes, and
 * take the platform's natural UTF-16 literal. Compiled only, never run. */
#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"

/* A negative array size stops the compile when a condition is false. */
typedef char kvr_bool_is_one_byte[sizeof(KestrabarBool) == 1 ? 1 : -1];
typedef char kvr_wchar_is_utf16_unit[sizeof(KestrabarWChar) == 2 ? 1 : -1];
typedef char
    kvr_version_matches[KESTRABARVR_VERSION == KESTRABARVR_MAKE_VERSION(KESTRABARVR_VERSION_MAJOR,
                                                                        KESTRABARVR_VERSION_MINOR,
                                                                        KESTRABARVR_VERSION_PATCH)
                            ? 1
                            : -1];

#if defined(_WIN32)
#define KVR_VERSION_TEXT L"1.4.2"
#elif (defined(__cplusplus) && __cplusplus >= 201103L) || \
    (!defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define KVR_VERSION_TEXT u"1.4.2"
#endif

/* Every export, called with arguments of its declared types. */
int kvr_header_host(void);
int kvr_header_host(void) {
  static const int32_t order[6] = {2, 3, 4, 5, 6, 7};
  static const uint8_t request[100] = {0};
#if defined(KVR_VERSION_TEXT)
  const KestrabarWChar* expected = KVR_VERSION_TEXT;
#else
  static const KestrabarWChar expected[6] = {'1', '.', '4', '.', '2', 0};
#endif
  KestrabarDevice device;
  KestrabarWChar* answer;
  char* text;
  void* lists;
  KestrabarBool added;
  uint8_t level;

  InitPersonalized(order);
  InitRifle();
  InitAsync();
  InitPistol();
  SetActive(1);
  ResearchOnce();
  level = GetBatteryLevel();
  Kick(200);
  KickChannel(200, 1);
  Rumble(150, 1.0f);
  RumbleChannel(150, 1.0f, 4);
  Shot(100, 90, 0.3f);
  ShotChannel(100, 90, 0.3f, 0);
  device = GetFirstDevice();
  TestDevice(device);
  level = (uint8_t)(level + TempoToKickPower(0.08f));
  answer = TryFirmwareUpdate(device, expected, request);
  StopUpdateMode(device);
  TrySendParam(device, request, 4);
  initTrigger();
  cancelTrigger();
  added = AddToChannel(2, "KestrabarVR 0001");
  added = RemoveFromChannel(2, "KestrabarVR 0001");
  ClearChannel(2);
  SetChannelAutoFilling(0);
  text = ListChannels();
  text = ListConnectedKestrabar();
  added = InitChannels("{}");
  lists = GetDevices();
  KestrabarSimSetTimeScale(20.0);
  KestrabarSimAddDevice("KestrabarVR 0001", 0);
  KestrabarSimSetReachable(0, 1);
  return (answer != 0) + (text != 0) + (lists != 0) + added + level;
}
