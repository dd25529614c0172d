// A Windows host program for the Wine tests: loads a library build with
// LoadLibraryW and resolves its exports by name, as a game does, then runs
// one scenario. The library's log (standard output) goes to a file, which the
// scenario reads back to check the lines it expects.
//
//   wine_host api DLL LOG          exports, neutral results, Bluetooth-absent start
//   wine_host sim DLL LOG          simulated device found, linked, greeted, kicked
//   wine_host companion DLL LOG    hand-over to kestrabar-companion over the pipe
//   wine_host companion-no-bthprops DLL LOG
//                                  the same without bthprops.cpl: radio search fails
//   wine_host channels-file DLL LOG
//                                  Channels.txt with CR LF line ends and a Ctrl-Z
#include <objbase.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Ext.h"
#include "KestrabarVR_Sim.h"

namespace {

int g_passed = 0;
int g_failed = 0;

void check(bool ok, const std::string& what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  }
}

constexpr const char* kExportNames[] = {"AddToChannel",
                                        "ClearChannel",
                                        "GetBatteryLevel",
                                        "GetDevices",
                                        "GetFirstDevice",
                                        "InitAsync",
                                        "InitChannels",
                                        "InitPersonalized",
                                        "InitPistol",
                                        "InitRifle",
                                        "Kick",
                                        "KickChannel",
                                        "ListChannels",
                                        "ListConnectedKestrabar",
                                        "RemoveFromChannel",
                                        "ResearchOnce",
                                        "Rumble",
                                        "RumbleChannel",
                                        "SetActive",
                                        "SetChannelAutoFilling",
                                        "Shot",
                                        "ShotChannel",
                                        "StopUpdateMode",
                                        "TempoToKickPower",
                                        "TestDevice",
                                        "TryFirmwareUpdate",
                                        "TrySendParam",
                                        "cancelTrigger",
                                        "initTrigger",
                                        "KestrabarGetDevices",
                                        "KestrabarGetStatus",
                                        "KestrabarPollEvent",
                                        "KestrabarSetLogCallback",
                                        "KestrabarShutdown",
                                        "KestrabarVersion"};

HMODULE g_library = nullptr;

template <typename Fn>
Fn resolve(const char* name) {
  FARPROC address = GetProcAddress(g_library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "FAIL: export %s missing\n", name);
    std::exit(2);
  }
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

#define KVR_FN(name) resolve<decltype(&name)>(#name)

// The library's log: standard output, sent to a file for the whole run.
std::string g_log_path;

std::string readLog() {
  std::fflush(stdout);
  std::string text;
  if (FILE* f = std::fopen(g_log_path.c_str(), "rb")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  // The C runtime writes text-mode line ends; compare with plain ones.
  std::string plain;
  for (char c : text) {
    if (c != '\r') plain += c;
  }
  return plain;
}

bool logHas(const std::string& line) { return readLog().find(line) != std::string::npos; }

// Waits up to `seconds` for `line` in the log.
bool waitForLog(const std::string& line, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (logHas(line)) return true;
    Sleep(50);
  }
  return logHas(line);
}

void freeText(char* text) {
  if (text != nullptr) CoTaskMemFree(text);
}

int scenarioApi() {
  // Every name resolves, and InitAsync is the InitRifle entry.
  for (const char* name : kExportNames) {
    check(GetProcAddress(g_library, name) != nullptr, std::string("export ") + name);
  }
  check(GetProcAddress(g_library, "InitAsync") == GetProcAddress(g_library, "InitRifle"),
        "InitAsync and InitRifle are one entry");
  check(GetProcAddress(g_library, "KestrabarSimSetTimeScale") == nullptr,
        "the product has no simulator exports");

  auto tempo = KVR_FN(TempoToKickPower);
  const struct {
    float seconds;
    uint8_t power;
  } tempo_table[] = {{0.03f, 0},   {0.04f, 25},   {0.05f, 51},  {0.08f, 128},  {0.1f, 179},
                     {0.12f, 230}, {0.129f, 253}, {0.13f, 255}, {-0.001f, 255}};
  for (const auto& row : tempo_table) {
    check(tempo(row.seconds) == row.power,
          "TempoToKickPower(" + std::to_string(row.seconds) + ") = " + std::to_string(row.power));
  }

  // Before initialisation: neutral results, nothing logged, no crash.
  check(KVR_FN(GetBatteryLevel)() == 0, "GetBatteryLevel before initialisation");
  KVR_FN(Kick)(200);
  KVR_FN(KickChannel)(200, 2);
  KVR_FN(Rumble)(100, 0.5f);
  KVR_FN(RumbleChannel)(100, 0.5f, 3);
  KVR_FN(Shot)(100, 100, 0.5f);
  KVR_FN(ShotChannel)(100, 100, 0.5f, 4);
  KVR_FN(initTrigger)();
  KVR_FN(cancelTrigger)();
  KVR_FN(SetActive)(true);
  KVR_FN(ResearchOnce)();
  KVR_FN(TestDevice)(nullptr);
  KVR_FN(StopUpdateMode)(nullptr);
  const uint8_t param[4] = {1, 2, 3, 4};
  KVR_FN(TrySendParam)(nullptr, param, 4);
  const uint8_t request[100] = {};
  check(KVR_FN(TryFirmwareUpdate)(nullptr, L"1.0", request) == nullptr,
        "TryFirmwareUpdate before initialisation");
  check(KVR_FN(GetFirstDevice)() == nullptr, "GetFirstDevice before initialisation");
  check(!KVR_FN(AddToChannel)(2, "KestrabarVR 0001"), "AddToChannel before initialisation");
  check(!KVR_FN(RemoveFromChannel)(2, "KestrabarVR 0001"),
        "RemoveFromChannel before initialisation");
  KVR_FN(ClearChannel)(2);
  KVR_FN(SetChannelAutoFilling)(true);
  check(readLog().find("IsAlive") == std::string::npos, "no guard line before initialisation");

  // Documents without a manager: "channels" is null; the block comes from
  // the COM task allocator and is freed with CoTaskMemFree.
  char* channels = KVR_FN(ListChannels)();
  check(channels != nullptr && std::strstr(channels, "\"channels\" : null") != nullptr,
        "ListChannels without a manager");
  freeText(channels);

  check(!KVR_FN(InitChannels)(nullptr), "InitChannels(null)");
  check(!KVR_FN(InitChannels)("{ not json"), "InitChannels with a broken document");

  // Initialise: Wine has no Bluetooth radio (error 120) and no AF_BTH
  // sockets; the library logs the failures and keeps running.
  KVR_FN(InitAsync)();
  check(waitForLog("new BluetoothManager", 10), "manager built");
  check(waitForLog("Pipe dll : Will start watch pipe", 10), "pipe watcher started");
  check(waitForLog("Bluetooth : Radio research failed with error: 120", 15),
        "Bluetooth-absent path logged");
  check(waitForLog("Pipe dll : Could not open pipe. GLE=2", 15),
        "no companion application: the open fails with file-not-found");
  KVR_FN(Kick)(200);
  check(waitForLog("IsAlive : 1", 5), "guard line after initialisation");
  char* connected = KVR_FN(ListConnectedKestrabar)();
  check(connected != nullptr, "ListConnectedKestrabar after initialisation");
  freeText(connected);
  channels = KVR_FN(ListChannels)();
  check(channels != nullptr && std::strstr(channels, "\"rifleButt\" : []") != nullptr,
        "ListChannels with an empty manager");
  freeText(channels);
  check(KVR_FN(GetBatteryLevel)() == 0, "GetBatteryLevel without devices");
  return 0;
}

// Takes the library's send calls on a device until one equals `packet`.
bool takeUntil(int id, const std::vector<uint8_t>& packet, int seconds) {
  auto take = KVR_FN(KestrabarSimTakeWrite);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  uint8_t buffer[256];
  while (GetTickCount64() < deadline) {
    const int n = take(id, buffer, sizeof buffer, 200);
    if (n == static_cast<int>(packet.size()) && std::memcmp(buffer, packet.data(), n) == 0) {
      return true;
    }
  }
  return false;
}

int scenarioSim() {
  check(KVR_FN(KestrabarSimSetTimeScale) != nullptr, "simulator exports resolve");
  KVR_FN(KestrabarSimSetTimeScale)(20.0);
  const int id = KVR_FN(KestrabarSimAddDevice)("KestrabarVR 0001", 0);
  check(id >= 0, "simulated device added");
  if (id < 0) return 0;
  KVR_FN(KestrabarSimSetBattery)(id, 77);
  KVR_FN(InitRifle)();

  bool linked = false;
  for (int i = 0; i < 300 && !linked; ++i) {
    linked = KVR_FN(KestrabarSimLinkCount)(id) >= 1;
    if (!linked) Sleep(50);
  }
  check(linked, "the device is linked");
  check(takeUntil(id, {0x2A, 0xB0, 0x01, 0xCC}, 10), "greeting rumble 204");
  check(takeUntil(id, {0x2A, 0xB0, 0x01, 0x00}, 10), "greeting rumble stops");
  check(waitForLog("successfully initialized", 10), "connection logged");

  KVR_FN(Kick)(200);
  check(takeUntil(id, {0x2A, 0xB0, 0x00, 0xC8}, 10), "kick 200 reaches the device");
  KVR_FN(RumbleChannel)(150, 0.0f, 2);
  check(takeUntil(id, {0x2A, 0xB0, 0x01, 0x96}, 10), "rumble on the rifle butt channel");

  char* connected = KVR_FN(ListConnectedKestrabar)();
  check(connected != nullptr && std::strstr(connected, "KestrabarVR 0001") != nullptr,
        "the device is listed");
  freeText(connected);

  // Firmware: the answer is wchar_t text from the COM task allocator.
  KVR_FN(KestrabarSimSetFirmware)(id, "1.2");
  KestrabarDevice device = KVR_FN(GetFirstDevice)();
  check(device != nullptr, "GetFirstDevice");
  uint8_t update_request[100] = {0x2A, 0xB0, 0x03};
  KestrabarWChar* answer = KVR_FN(TryFirmwareUpdate)(device, L"1.3", update_request);
  check(answer != nullptr && std::wstring(answer) == L"OK", "update answer \"OK\"");
  CoTaskMemFree(answer);
  answer = KVR_FN(TryFirmwareUpdate)(device, L"1.2", update_request);
  check(answer != nullptr && answer[0] == 0, "no update needed: empty answer");
  CoTaskMemFree(answer);

  uint8_t battery = 0;
  for (int i = 0; i < 200 && battery != 77; ++i) {
    battery = KVR_FN(GetBatteryLevel)();
    if (battery != 77) Sleep(50);
  }
  check(battery == 77, "battery level read from the device");

  // Trigger lines: a listener thread per device receives them. The battery
  // thread reads the same link and may take a byte now and then, so a few
  // lines are sent and one whole line is enough.
  KVR_FN(KestrabarSimSetBattery)(id, -1);
  KVR_FN(initTrigger)();
  Sleep(200);
  const unsigned char line[] = {'T', '\n'};
  bool line_logged = false;
  for (int i = 0; i < 10 && !line_logged; ++i) {
    check(KVR_FN(KestrabarSimSend)(id, line, 2) == 2, "device sends a trigger line");
    line_logged = waitForLog("Trigger2 : received string : T\n", 1);
  }
  check(line_logged, "trigger line logged");
  KVR_FN(cancelTrigger)();

  // Wide log lines reach standard output as UTF-8.
  check(KVR_FN(KestrabarSimAddDevice)("KestrabarVR \xC3\xA9\xCE\xA9"
                                      "1",
                                      0) >= 0,
        "device with a non-ASCII name added");
  check(waitForLog("Bluetooth : KestrabarVR \xC3\xA9\xCE\xA9"
                   "1 connected.\n",
                   15),
        "non-ASCII name logged as UTF-8");

  // A host that frees the library after initialising it: the DLL stays
  // mapped while its worker threads (keep-alive every simulated second,
  // battery, discovery) go on running its code. (The C runtime's thread
  // start holds a reference to the module of each thread's function.)
  check(FreeLibrary(g_library) != FALSE, "FreeLibrary");
  Sleep(1000);
  check(GetModuleHandleW(L"KestrabarVR_API_x64_sim.dll") == g_library,
        "the initialised DLL stays loaded after FreeLibrary");
  return 0;
}

int scenarioCompanion() {
  // kestrabar-companion.exe serves the pipe already (the test starts it).
  KVR_FN(InitRifle)();
  check(waitForLog("Pipe dll : Pipe fully initialized", 20), "pipe opened and set up");
  check(waitForLog("Pipe dll : answer is valid", 20), "handshake answered");
  check(waitForLog("Pipe dll : RemoteBattery read : ", 5), "remote battery read");
  // Redirected: commands become pipe messages; the companion prints them.
  KVR_FN(RumbleChannel)(150, 2.5f, 4);
  KVR_FN(KickChannel)(7, 0);
  check(KVR_FN(GetBatteryLevel)() != 0, "GetBatteryLevel reports the companion's level");
  // The companion closes the pipe after its first command messages; the next
  // handshake fails and the library goes back to Bluetooth.
  check(waitForLog("Pipe dll : go back bluetooth", 30), "back to Bluetooth");
  check(waitForLog("new BluetoothManager", 10), "a new manager is built");
  return 0;
}

// The same hand-over where bthprops.cpl cannot be loaded: the DLL loaded
// all the same (or this would not run), radio search reports the load's
// error, and the companion path works as before.
int scenarioCompanionWithoutBluetoothApi() {
  scenarioCompanion();
  check(waitForLog("Bluetooth : Radio research failed with error: 126\n", 20),
        "radio search fails with the load's error (126, module not found)");
  return 0;
}

// A companion pipe name of this process's own, so a companion another test
// serves never takes the simulated devices over.
void ownPipeName() {
  const std::string name = "kvr-wine-" + std::to_string(GetCurrentProcessId());
  KVR_FN(KestrabarSimSetPipeName)(name.c_str());
}

// What the log callback received, for the extension scenario.
std::mutex g_callback_lock;
std::string g_callback_text;

void collectLog(void*, const char* text) {
  std::lock_guard<std::mutex> hold(g_callback_lock);
  g_callback_text += text;
}

bool waitForCallback(const std::string& line, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    {
      std::lock_guard<std::mutex> hold(g_callback_lock);
      if (g_callback_text.find(line) != std::string::npos) return true;
    }
    Sleep(50);
  }
  return false;
}

KestrabarStatus statusNow() {
  KestrabarStatus status{};
  status.size = sizeof status;
  KVR_FN(KestrabarGetStatus)(&status);
  return status;
}

bool waitForState(int32_t state, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (statusNow().state == state) return true;
    Sleep(50);
  }
  return false;
}

// The extension set on Windows: the log into a callback instead of standard
// output, the status without a Bluetooth stack (Wine's error 120), and a
// shutdown followed by a new initialisation; over the simulator build also
// the rumble stop as the device's last packet.
int scenarioExt() {
  check(std::strcmp(KVR_FN(KestrabarVersion)(), KESTRABARVR_VERSION_STR) == 0, "version text");
  check(statusNow().state == KESTRABAR_STATE_UNINITIALISED, "uninitialised before InitRifle");
  KVR_FN(KestrabarSetLogCallback)(&collectLog, nullptr);
  const bool simulated = GetProcAddress(g_library, "KestrabarSimAddDevice") != nullptr;
  int id = -1;
  if (simulated) {
    KVR_FN(KestrabarSimSetTimeScale)(20.0);
    ownPipeName();
    id = KVR_FN(KestrabarSimAddDevice)("KestrabarVR 0001", 0);
  }
  for (int round = 1; round <= 2; ++round) {
    const std::string n = " (round " + std::to_string(round) + ")";
    KVR_FN(InitRifle)();
    check(waitForCallback("new BluetoothManager\n", 10), "log line through the callback" + n);
    if (simulated) {
      check(KVR_FN(KestrabarSimWaitLinked)(id, 20000) == 0, "device linked" + n);
      check(waitForState(KESTRABAR_STATE_LINKED, 10), "state linked" + n);
    } else {
      check(waitForState(KESTRABAR_STATE_NO_SERVICE, 15), "no Bluetooth service" + n);
      const KestrabarStatus status = statusNow();
      check(status.error == 120 && status.reason[0] != '\0',
            "error 120 with a reason: " + std::string(status.reason));
    }
    const ULONGLONG started = GetTickCount64();
    KVR_FN(KestrabarShutdown)();
    check(GetTickCount64() - started < 3000, "shutdown returns within 3 s" + n);
    check(statusNow().state == KESTRABAR_STATE_UNINITIALISED, "uninitialised after shutdown" + n);
    check(KVR_FN(GetFirstDevice)() == nullptr, "no device after shutdown" + n);
    if (simulated) {
      std::vector<uint8_t> last;
      uint8_t buffer[64];
      for (int got; (got = KVR_FN(KestrabarSimTakeWrite)(id, buffer, sizeof buffer, 300)) >= 0;) {
        last.assign(buffer, buffer + got);
      }
      check(last == std::vector<uint8_t>{0x2A, 0xB0, 0x01, 0x00},
            "rumble stop is the last packet" + n);
    }
  }
  check(waitForCallback("Dll interface : shut down\n", 5), "shutdown logged");
  check(!logHas("new BluetoothManager"), "nothing on standard output while the callback is set");
  KVR_FN(KestrabarShutdown)();
  return 0;
}

// A game that ends its process while the library's threads run and a device
// rumbles without end: ExitProcess ends every other thread, then the DLL's
// DLL_PROCESS_DETACH sends the stops without a lock or a wait. The process
// must end at once (the test's time limit catches a hang there).
//   calm: at real time, the threads that ExitProcess ends are mostly asleep.
//   busy: game threads kick and read the simulator as the game quits, so
//         the system ends them inside the library, holding its locks.
DWORD WINAPI kickWithoutEnd(LPVOID device) {
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(device));
  for (;;) {
    KVR_FN(Kick)(200);
    KVR_FN(KestrabarSimLinkCount)(id);
  }
}

int scenarioExitLinked(bool busy) {
  ownPipeName();
  const int id = KVR_FN(KestrabarSimAddDevice)("KestrabarVR 0001", 0);
  KVR_FN(InitRifle)();
  check(KVR_FN(KestrabarSimWaitLinked)(id, 20000) == 0, "device linked");
  KVR_FN(RumbleChannel)(150, 0.0f, 0);
  if (busy) {
    for (int i = 0; i < 4; ++i) {
      CreateThread(nullptr, 0, &kickWithoutEnd, reinterpret_cast<LPVOID>(static_cast<intptr_t>(id)),
                   0, nullptr);
    }
    Sleep(200);
  }
  std::fprintf(stderr, "%d checks passed, %d failed\n", g_passed, g_failed);
  std::fflush(stderr);
  ExitProcess(g_failed == 0 ? 0 : 1);
}

}  // namespace

// KESTRABAR_LOG set by the game itself after its start, as a Windows game
// without a console would: the lines go to that file, none to standard
// output.
int scenarioLogFile() {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::wstring path =
      std::wstring(folder) + L"kestrabar-wine-" + std::to_wstring(GetCurrentProcessId()) + L".log";
  DeleteFileW(path.c_str());
  check(SetEnvironmentVariableW(L"KESTRABAR_LOG", path.c_str()) != FALSE,
        "SetEnvironmentVariableW");
  KVR_FN(InitRifle)();
  std::string text;
  for (int i = 0; i < 100 && text.find("new BluetoothManager") == std::string::npos; ++i) {
    Sleep(50);
    text.clear();
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
      char buffer[4096];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
  }
  check(text.find("new BluetoothManager\n") != std::string::npos,
        "the library's lines in the file KESTRABAR_LOG names");
  check(text.find("Pipe dll : Will start watch pipe\n") != std::string::npos,
        "the companion link's lines there too");
  check(!logHas("new BluetoothManager"), "nothing on standard output");
  return 0;
}

// Channels.txt read as the C runtime's text mode reads it: CR LF ends a
// line and a Ctrl-Z ends the file, so the words after it name nothing.
int scenarioChannelsFile() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring dir =
      std::wstring(temp) + L"kvr-channels-" + std::to_wstring(GetCurrentProcessId());
  check(CreateDirectoryW(dir.c_str(), nullptr) != FALSE, "CreateDirectoryW");
  check(SetCurrentDirectoryW(dir.c_str()) != FALSE, "SetCurrentDirectoryW");
  const char text[] = "KestrabarVR_0001\r\n|\r\nKestrabarVR_0002\x1A\r\nKestrabarVR_0003\r\n";
  if (FILE* f = _wfopen(L"Channels.txt", L"wb")) {
    std::fwrite(text, 1, sizeof text - 1, f);
    std::fclose(f);
  }
  KVR_FN(InitRifle)();
  check(waitForLog("Files : Load forced device KestrabarVR 0002 in channel 1\n", 10),
        "the word before the Ctrl-Z is a name of group 1");
  check(logHas("Files : Load forced device KestrabarVR 0001 in channel 0\n"),
        "the first line's name is in group 0");
  check(waitForLog("new BluetoothManager", 10) && !logHas("KestrabarVR 0003"),
        "nothing after the Ctrl-Z is read");
  DeleteFileW(L"Channels.txt");
  SetCurrentDirectoryW(temp);
  RemoveDirectoryW(dir.c_str());
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: wine_host api|sim|companion|companion-no-bthprops|log-file|ext DLL LOG\n");
    return 2;
  }
  const std::wstring scenario = argv[1];
  const std::wstring dll = argv[2];
  char log_path[MAX_PATH] = {};
  WideCharToMultiByte(CP_UTF8, 0, argv[3], -1, log_path, sizeof log_path, nullptr, nullptr);
  g_log_path = log_path;
  if (std::freopen(log_path, "w", stdout) == nullptr) {
    std::fprintf(stderr, "FAIL: cannot write %s\n", log_path);
    return 2;
  }
  g_library = LoadLibraryW(dll.c_str());
  if (g_library == nullptr) {
    std::fprintf(stderr, "FAIL: LoadLibraryW: error %lu\n", GetLastError());
    return 2;
  }
  if (scenario == L"api") {
    scenarioApi();
  } else if (scenario == L"sim") {
    scenarioSim();
  } else if (scenario == L"companion") {
    scenarioCompanion();
  } else if (scenario == L"companion-no-bthprops") {
    scenarioCompanionWithoutBluetoothApi();
  } else if (scenario == L"log-file") {
    scenarioLogFile();
  } else if (scenario == L"ext") {
    scenarioExt();
  } else if (scenario == L"exit-linked") {
    scenarioExitLinked(false);
  } else if (scenario == L"exit-busy") {
    scenarioExitLinked(true);
  } else if (scenario == L"channels-file") {
    scenarioChannelsFile();
  } else {
    std::fprintf(stderr, "unknown scenario\n");
    return 2;
  }
  std::fprintf(stderr, "%d checks passed, %d failed\n", g_passed, g_failed);
  if (g_failed != 0) std::fprintf(stderr, "--- library log ---\n%s\n", readLog().c_str());
  std::fflush(stderr);
  // An ordinary exit, as a game ends: the library stays loaded and its
  // worker threads are still running.
  return g_failed == 0 ? 0 : 1;
}
