// A double of the Windows Bluetooth API (bthprops.cpl) for the Wine suite of
// the product DLL: the radios and paired devices of a scenario file, the
// documented structure-size checks and error codes, handles that are really
// opened and closed, and a trace of every call. Loading it points the
// product's RFCOMM socket and connect at loopback TCP (rfcomm_redirect.h).
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <bluetoothapis.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "rfcomm_redirect.h"
#include "trace.h"
#include "world.h"

namespace kvr::bthdouble {
namespace {

struct RadioFind {
  std::vector<uint64_t> radios;
  size_t next = 1;
};

struct DeviceFind {
  std::vector<Device> devices;
  size_t next = 1;
};

std::mutex g_handles_mutex;
std::set<RadioFind*> g_radio_finds;    // guarded by g_handles_mutex
std::set<DeviceFind*> g_device_finds;  // guarded by g_handles_mutex
// Every radio handle given out, with a duplicate of our own that tells at
// exit whether the product closed it.
struct RadioHandle {
  HANDLE given;
  HANDLE ours;
  uint64_t address;
};
std::vector<RadioHandle> g_radio_handles;  // guarded by g_handles_mutex

unsigned long long hex(uint64_t address) { return static_cast<unsigned long long>(address); }

template <typename Result>
Result failWith(DWORD code, Result result) {
  SetLastError(code);
  return result;
}

// A radio handle is a real kernel object, so that the product's CloseHandle
// really closes it.
HANDLE openRadioHandle(uint64_t address) {
  HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (handle == nullptr) return nullptr;
  HANDLE ours = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &ours, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  g_radio_handles.push_back({handle, ours, address});
  return handle;
}

// The radio of an open handle; false for a handle that is not open or not a
// radio's.
bool radioOf(HANDLE handle, uint64_t* address) {
  DWORD flags = 0;
  if (!GetHandleInformation(handle, &flags)) return false;
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  // The latest entry: a closed handle's value may have come back.
  for (auto entry = g_radio_handles.rbegin(); entry != g_radio_handles.rend(); ++entry) {
    if (entry->given == handle) {
      *address = entry->address;
      return true;
    }
  }
  return false;
}

// At process exit: how many radio handles the product still holds, and how
// many enumerations and searches it left open. Every other thread is gone,
// and may have died holding the lock: then nothing is said.
void traceOpenHandles() {
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  const auto compare = reinterpret_cast<Compare>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
  std::unique_lock<std::mutex> lock(g_handles_mutex, std::try_to_lock);
  if (!lock.owns_lock() || compare == nullptr) return;
  int radios = 0;
  for (const RadioHandle& entry : g_radio_handles) {
    if (entry.ours != nullptr && compare(entry.given, entry.ours)) ++radios;
  }
  char line[160];
  snprintf(line, sizeof line,
           "at exit: %d radio handles, %zu radio enumerations, %zu device searches open\n", radios,
           g_radio_finds.size(), g_device_finds.size());
  traceAtExit(line);
}

template <typename Find>
bool isOpen(std::set<Find*>& finds, Find* find) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  return finds.count(find) != 0;
}

template <typename Find>
bool closeFind(std::set<Find*>& finds, Find* find) {
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    if (finds.erase(find) == 0) return false;
  }
  delete find;
  return true;
}

// Whether a search with these parameters returns the device (any of the
// asked-for kinds it is).
bool wanted(const BLUETOOTH_DEVICE_SEARCH_PARAMS& params, const Device& device) {
  const bool unknown = !device.paired && !device.remembered;
  return (params.fReturnAuthenticated && device.paired) ||
         (params.fReturnRemembered && device.remembered) ||
         (params.fReturnConnected && device.connected) || (params.fReturnUnknown && unknown);
}

void fill(const Device& device, BLUETOOTH_DEVICE_INFO* info) {
  const DWORD size = info->dwSize;
  std::memset(info, 0, sizeof *info);
  info->dwSize = size;
  info->Address.ullLong = device.address;
  info->fConnected = device.connected ? TRUE : FALSE;
  info->fRemembered = device.remembered ? TRUE : FALSE;
  info->fAuthenticated = device.paired ? TRUE : FALSE;
  const size_t units = std::min<size_t>(device.name.size(), BLUETOOTH_MAX_NAME_SIZE - 1);
  std::memcpy(info->szName, device.name.data(), units * sizeof(WCHAR));
}

void traceDevice(const char* call, const Device& device) {
  trace("%s = %012llX connected %d remembered %d authenticated %d", call, hex(device.address),
        device.connected, device.remembered, device.paired);
}

}  // namespace
}  // namespace kvr::bthdouble

using namespace kvr::bthdouble;

extern "C" {

HBLUETOOTH_RADIO_FIND WINAPI BluetoothFindFirstRadio(BLUETOOTH_FIND_RADIO_PARAMS* params,
                                                     HANDLE* radio) {
  if (params == nullptr || radio == nullptr) {
    trace("BluetoothFindFirstRadio(null) = %d", static_cast<int>(ERROR_INVALID_PARAMETER));
    return failWith<HBLUETOOTH_RADIO_FIND>(ERROR_INVALID_PARAMETER, nullptr);
  }
  if (params->dwSize != sizeof *params) {
    trace("BluetoothFindFirstRadio(dwSize %lu) = %d", params->dwSize,
          static_cast<int>(ERROR_REVISION_MISMATCH));
    return failWith<HBLUETOOTH_RADIO_FIND>(ERROR_REVISION_MISMATCH, nullptr);
  }
  const Scenario world = currentWorld();
  for (const std::string& error : world.errors) trace("scenario: cannot read '%s'", error.c_str());
  if (world.radio_error != 0) {
    trace("BluetoothFindFirstRadio(dwSize %lu) = %d", params->dwSize, world.radio_error);
    return failWith<HBLUETOOTH_RADIO_FIND>(static_cast<DWORD>(world.radio_error), nullptr);
  }
  if (world.radios.empty()) {
    trace("BluetoothFindFirstRadio(dwSize %lu) = %d", params->dwSize,
          static_cast<int>(ERROR_NO_MORE_ITEMS));
    return failWith<HBLUETOOTH_RADIO_FIND>(ERROR_NO_MORE_ITEMS, nullptr);
  }
  auto* find = new RadioFind;
  for (const Radio& r : world.radios) find->radios.push_back(r.address);
  *radio = openRadioHandle(find->radios[0]);
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    g_radio_finds.insert(find);
  }
  trace("BluetoothFindFirstRadio(dwSize %lu) = radio %012llX", params->dwSize,
        hex(find->radios[0]));
  return reinterpret_cast<HBLUETOOTH_RADIO_FIND>(find);
}

WINBOOL WINAPI BluetoothFindNextRadio(HBLUETOOTH_RADIO_FIND handle, HANDLE* radio) {
  auto* find = reinterpret_cast<RadioFind*>(handle);
  if (find == nullptr || radio == nullptr || !isOpen(g_radio_finds, find)) {
    trace("BluetoothFindNextRadio(not an open enumeration) = %d",
          static_cast<int>(ERROR_INVALID_HANDLE));
    return failWith<WINBOOL>(ERROR_INVALID_HANDLE, FALSE);
  }
  if (find->next >= find->radios.size()) {
    trace("BluetoothFindNextRadio = %d", static_cast<int>(ERROR_NO_MORE_ITEMS));
    return failWith<WINBOOL>(ERROR_NO_MORE_ITEMS, FALSE);
  }
  const uint64_t address = find->radios[find->next++];
  *radio = openRadioHandle(address);
  trace("BluetoothFindNextRadio = radio %012llX", hex(address));
  return TRUE;
}

WINBOOL WINAPI BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND handle) {
  const bool closed = closeFind(g_radio_finds, reinterpret_cast<RadioFind*>(handle));
  trace("BluetoothFindRadioClose = %s", closed ? "closed" : "not an open enumeration");
  return closed ? TRUE : failWith<WINBOOL>(ERROR_INVALID_HANDLE, FALSE);
}

DWORD WINAPI BluetoothGetRadioInfo(HANDLE radio, BLUETOOTH_RADIO_INFO* info) {
  uint64_t address = 0;
  if (info == nullptr) return ERROR_INVALID_PARAMETER;
  if (info->dwSize != sizeof *info) return ERROR_REVISION_MISMATCH;
  if (!radioOf(radio, &address)) return ERROR_INVALID_HANDLE;
  const Scenario world = currentWorld();
  const Radio* found = findRadio(world, address);
  if (found == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
  const DWORD size = info->dwSize;
  std::memset(info, 0, sizeof *info);
  info->dwSize = size;
  info->address.ullLong = address;
  const size_t units = std::min<size_t>(found->name.size(), BLUETOOTH_MAX_NAME_SIZE - 1);
  std::memcpy(info->szName, found->name.data(), units * sizeof(WCHAR));
  trace("BluetoothGetRadioInfo = radio %012llX", hex(address));
  return ERROR_SUCCESS;
}

HBLUETOOTH_DEVICE_FIND WINAPI BluetoothFindFirstDevice(BLUETOOTH_DEVICE_SEARCH_PARAMS* params,
                                                       BLUETOOTH_DEVICE_INFO* info) {
  if (params == nullptr || info == nullptr) {
    trace("BluetoothFindFirstDevice(null) = %d", static_cast<int>(ERROR_INVALID_PARAMETER));
    return failWith<HBLUETOOTH_DEVICE_FIND>(ERROR_INVALID_PARAMETER, nullptr);
  }
  if (params->dwSize != sizeof *params || info->dwSize != sizeof *info) {
    trace("BluetoothFindFirstDevice(dwSize %lu, %lu) = %d", params->dwSize, info->dwSize,
          static_cast<int>(ERROR_REVISION_MISMATCH));
    return failWith<HBLUETOOTH_DEVICE_FIND>(ERROR_REVISION_MISMATCH, nullptr);
  }
  uint64_t radio = 0;
  const bool all_radios = params->hRadio == nullptr;
  if (!all_radios && !radioOf(params->hRadio, &radio)) {
    trace("BluetoothFindFirstDevice(a radio handle that is not open) = %d",
          static_cast<int>(ERROR_INVALID_HANDLE));
    return failWith<HBLUETOOTH_DEVICE_FIND>(ERROR_INVALID_HANDLE, nullptr);
  }
  const Scenario world = currentWorld();
  char radio_text[32] = "all radios";
  if (!all_radios) snprintf(radio_text, sizeof radio_text, "radio %012llX", hex(radio));
  trace(
      "BluetoothFindFirstDevice(%s, authenticated %d remembered %d unknown %d connected %d "
      "inquiry %d multiplier %u)",
      radio_text, params->fReturnAuthenticated, params->fReturnRemembered, params->fReturnUnknown,
      params->fReturnConnected, params->fIssueInquiry, params->cTimeoutMultiplier);
  if (!all_radios && findRadio(world, radio) == nullptr) {
    trace("BluetoothFindFirstDevice = %d (the radio went away)",
          static_cast<int>(ERROR_DEVICE_NOT_CONNECTED));
    return failWith<HBLUETOOTH_DEVICE_FIND>(ERROR_DEVICE_NOT_CONNECTED, nullptr);
  }
  auto* find = new DeviceFind;
  for (const Device& device : world.devices) {
    const bool on_radio =
        all_radios ? findRadio(world, device.radio) != nullptr : device.radio == radio;
    if (on_radio && wanted(*params, device)) find->devices.push_back(device);
  }
  if (find->devices.empty()) {
    delete find;
    trace("BluetoothFindFirstDevice = %d", static_cast<int>(ERROR_NO_MORE_ITEMS));
    return failWith<HBLUETOOTH_DEVICE_FIND>(ERROR_NO_MORE_ITEMS, nullptr);
  }
  fill(find->devices[0], info);
  traceDevice("BluetoothFindFirstDevice", find->devices[0]);
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  g_device_finds.insert(find);
  return reinterpret_cast<HBLUETOOTH_DEVICE_FIND>(find);
}

WINBOOL WINAPI BluetoothFindNextDevice(HBLUETOOTH_DEVICE_FIND handle, BLUETOOTH_DEVICE_INFO* info) {
  auto* find = reinterpret_cast<DeviceFind*>(handle);
  if (find == nullptr || !isOpen(g_device_finds, find)) {
    trace("BluetoothFindNextDevice(not an open search) = %d",
          static_cast<int>(ERROR_INVALID_HANDLE));
    return failWith<WINBOOL>(ERROR_INVALID_HANDLE, FALSE);
  }
  if (info == nullptr || info->dwSize != sizeof *info) {
    trace("BluetoothFindNextDevice(dwSize %lu) = %d", info != nullptr ? info->dwSize : 0,
          static_cast<int>(ERROR_REVISION_MISMATCH));
    return failWith<WINBOOL>(ERROR_REVISION_MISMATCH, FALSE);
  }
  if (find->next >= find->devices.size()) {
    trace("BluetoothFindNextDevice = %d", static_cast<int>(ERROR_NO_MORE_ITEMS));
    return failWith<WINBOOL>(ERROR_NO_MORE_ITEMS, FALSE);
  }
  const Device& device = find->devices[find->next++];
  fill(device, info);
  traceDevice("BluetoothFindNextDevice", device);
  return TRUE;
}

WINBOOL WINAPI BluetoothFindDeviceClose(HBLUETOOTH_DEVICE_FIND handle) {
  const bool closed = closeFind(g_device_finds, reinterpret_cast<DeviceFind*>(handle));
  trace("BluetoothFindDeviceClose = %s", closed ? "closed" : "not an open search");
  return closed ? TRUE : failWith<WINBOOL>(ERROR_INVALID_HANDLE, FALSE);
}

HRESULT WINAPI BluetoothAuthenticateDeviceEx(HWND parent, HANDLE radio_handle,
                                             BLUETOOTH_DEVICE_INFO* info,
                                             PBLUETOOTH_OOB_DATA_INFO out_of_band,
                                             BLUETOOTH_AUTHENTICATION_REQUIREMENTS requirement) {
  uint64_t radio = 0;
  const bool radio_open = radio_handle == nullptr || radioOf(radio_handle, &radio);
  const bool sized = info != nullptr && info->dwSize == sizeof *info;
  trace(
      "BluetoothAuthenticateDeviceEx(window %s, radio %s, device %012llX dwSize %s, "
      "out-of-band %s, requirement %d)",
      parent == nullptr ? "null" : "set",
      radio_handle == nullptr ? "null"
      : radio_open            ? "open"
                              : "NOT OPEN",
      hex(info != nullptr ? info->Address.ullLong : 0), sized ? "ok" : "WRONG",
      out_of_band == nullptr ? "null" : "set", static_cast<int>(requirement));
  if (!sized || !radio_open) return ERROR_INVALID_PARAMETER;
  const Scenario world = currentWorld();
  const Device* device = findDevice(world, info->Address.ullLong);
  DWORD result = ERROR_SUCCESS;
  if (device == nullptr) {
    result = ERROR_INVALID_PARAMETER;
  } else if (device->paired) {
    result = ERROR_NO_MORE_ITEMS;  // documented: already marked as authenticated
  } else if (device->auth == AuthMode::kRefuse) {
    result = ERROR_CANCELLED;
  } else {
    notePaired(device->address);
    info->fAuthenticated = TRUE;
    info->fRemembered = TRUE;
  }
  trace("BluetoothAuthenticateDeviceEx = %lu", result);
  return static_cast<HRESULT>(result);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) traceOpenHandles();
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  DisableThreadLibraryCalls(self);
  openTrace();
  char path[MAX_PATH] = {};
  GetModuleFileNameA(self, path, MAX_PATH);
  trace("loaded %s", path);
  char product[MAX_PATH] = "KestrabarVR_API_x64.dll";
  GetEnvironmentVariableA("KVR_BTH_DOUBLE_PATCH", product, MAX_PATH);
  HMODULE module = GetModuleHandleA(product);
  if (module == nullptr) {
    trace("patch %s: FAILED, the module is not loaded", product);
  } else {
    installRedirect(module, product);
  }
  return TRUE;
}

}  // extern "C"
