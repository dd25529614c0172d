// A game for the Bluetooth scenarios of the Wine suite: loads the product DLL
// with LoadLibraryW, resolves its exports by name, and calls them as the test
// driver asks, one request per line on standard input:
//   InitRifle | ResearchOnce | Kick P | Rumble P S | RumbleChannel P S C |
//   Shot K R S | GetBatteryLevel | Version V | initTrigger | cancelTrigger |
//   GetStatus | PollEvents | ListConnected | Shutdown | exit | quit
// Each answer is one line "@reply JSON" on standard output, beside the
// library's own log lines. "exit" ends the process with ExitProcess and no
// KestrabarShutdown, as a game that just quits; "quit" returns from main.
#include <objbase.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Ext.h"

namespace {

HMODULE g_library = nullptr;

template <typename Fn>
Fn resolve(const char* name) {
  FARPROC address = GetProcAddress(g_library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "bt_host: the DLL does not export %s\n", name);
    ExitProcess(3);
  }
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

#define KVR_CALL(name) resolve<decltype(&name)>(#name)

void reply(const std::string& json) {
  const std::string line = "@reply " + json + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += *c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

std::string statusJson() {
  KestrabarStatus status{};
  status.size = sizeof status;
  if (!KVR_CALL(KestrabarGetStatus)(&status)) return "null";
  char head[128];
  std::snprintf(head, sizeof head, "{\"state\":%d,\"registered\":%d,\"linked\":%d,\"error\":%d,",
                status.state, status.registered, status.linked, status.error);
  return head + std::string("\"reason\":") + quoted(status.reason) + "}";
}

std::string eventsJson() {
  std::string out = "[";
  KestrabarEvent event{};
  event.size = sizeof event;
  while (KVR_CALL(KestrabarPollEvent)(&event)) {
    char head[96];
    std::snprintf(head, sizeof head, "{\"type\":%d,\"seconds\":%.3f,\"value\":%d,", event.type,
                  event.seconds, event.value);
    if (out.size() > 1) out += ",";
    out += head + std::string("\"device\":") + quoted(event.device) +
           ",\"text\":" + quoted(event.text) + "}";
    event = KestrabarEvent{};
    event.size = sizeof event;
  }
  return out + "]";
}

// The firmware round trip: the device's answer to a version check against
// `version`, with an update request that is sent only when they differ.
std::string firmwareJson(const char* version) {
  KestrabarDevice device = KVR_CALL(GetFirstDevice)();
  if (device == nullptr) return "null";
  wchar_t expected[64] = {};
  MultiByteToWideChar(CP_UTF8, 0, version, -1, expected, 63);
  uint8_t request[100];
  request[0] = 0x55;
  for (int i = 1; i < 100; ++i) request[i] = static_cast<uint8_t>(i);
  KestrabarWChar* answer = KVR_CALL(TryFirmwareUpdate)(device, expected, request);
  if (answer == nullptr) return "null";
  char text[256] = {};
  WideCharToMultiByte(CP_UTF8, 0, answer, -1, text, sizeof text - 1, nullptr, nullptr);
  CoTaskMemFree(answer);
  return quoted(text);
}

std::string listJson() {
  char* text = KVR_CALL(ListConnectedKestrabar)();
  if (text == nullptr) return "null";
  std::string out = quoted(text);
  CoTaskMemFree(text);
  return out;
}

// Runs one request; false when the program is to end.
bool handle(const char* verb, const char* rest) {
  float a = 0, b = 0, c = 0;
  const int count = std::sscanf(rest, "%f %f %f", &a, &b, &c);
  const auto byte = [](float v) { return static_cast<uint8_t>(v); };
  LARGE_INTEGER before, after, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  std::string result = "null";
  if (std::strcmp(verb, "InitRifle") == 0) {
    KVR_CALL(InitRifle)();
  } else if (std::strcmp(verb, "ResearchOnce") == 0) {
    KVR_CALL(ResearchOnce)();
  } else if (std::strcmp(verb, "Kick") == 0 && count >= 1) {
    KVR_CALL(Kick)(byte(a));
  } else if (std::strcmp(verb, "Rumble") == 0 && count >= 2) {
    KVR_CALL(Rumble)(byte(a), b);
  } else if (std::strcmp(verb, "RumbleChannel") == 0 && count >= 3) {
    KVR_CALL(RumbleChannel)(byte(a), b, static_cast<int32_t>(c));
  } else if (std::strcmp(verb, "Shot") == 0 && count >= 3) {
    KVR_CALL(Shot)(byte(a), byte(b), c);
  } else if (std::strcmp(verb, "GetBatteryLevel") == 0) {
    result = std::to_string(KVR_CALL(GetBatteryLevel)());
  } else if (std::strcmp(verb, "Version") == 0) {
    result = firmwareJson(rest);
  } else if (std::strcmp(verb, "initTrigger") == 0) {
    KVR_CALL(initTrigger)();
  } else if (std::strcmp(verb, "cancelTrigger") == 0) {
    KVR_CALL(cancelTrigger)();
  } else if (std::strcmp(verb, "GetStatus") == 0) {
    result = statusJson();
  } else if (std::strcmp(verb, "PollEvents") == 0) {
    result = eventsJson();
  } else if (std::strcmp(verb, "ListConnected") == 0) {
    result = listJson();
  } else if (std::strcmp(verb, "Shutdown") == 0) {
    KVR_CALL(KestrabarShutdown)();
  } else if (std::strcmp(verb, "exit") == 0) {
    reply("{\"result\":null}");
    ExitProcess(0);
  } else if (std::strcmp(verb, "quit") == 0) {
    reply("{\"result\":null}");
    return false;
  } else {
    reply("{\"error\":" + quoted(verb) + "}");
    return true;
  }
  QueryPerformanceCounter(&after);
  const double micros = 1e6 * static_cast<double>(after.QuadPart - before.QuadPart) /
                        static_cast<double>(frequency.QuadPart);
  char took[48];
  std::snprintf(took, sizeof took, ",\"us\":%.1f}", micros);
  reply("{\"result\":" + result + took);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bt_host DLL\n");
    return 2;
  }
  g_library = LoadLibraryW(argv[1]);
  if (g_library == nullptr) {
    std::fprintf(stderr, "bt_host: LoadLibraryW failed: %lu\n", GetLastError());
    return 2;
  }
  char line[512];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    char* rest = std::strchr(line, ' ');
    if (rest != nullptr) *rest++ = '\0';
    if (!handle(line, rest != nullptr ? rest : "")) return 0;
  }
  return 0;
}
