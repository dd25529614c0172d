// A bthprops.cpl planted in a game's folder, for the test that the library
// never loads it: loading it leaves a file "planted-bthprops-loaded.txt"
// beside it, and each of its functions fails with ERROR_ACCESS_DENIED.
#include <windows.h>

#include <cwchar>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    wchar_t* slash = std::wcsrchr(path, L'\\');
    const wchar_t marker[] = L"planted-bthprops-loaded.txt";
    if (length > 0 && slash != nullptr &&
        static_cast<size_t>(slash + 1 - path) + sizeof marker / sizeof marker[0] <= MAX_PATH) {
      std::wcscpy(slash + 1, marker);
      HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  return TRUE;
}

namespace {
void* refuse() {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}
}  // namespace

extern "C" {
__declspec(dllexport) void* WINAPI BluetoothFindFirstRadio(void*, void**) { return refuse(); }
__declspec(dllexport) BOOL WINAPI BluetoothFindNextRadio(void*, void**) {
  return refuse() != nullptr;
}
__declspec(dllexport) BOOL WINAPI BluetoothFindRadioClose(void*) { return TRUE; }
__declspec(dllexport) void* WINAPI BluetoothFindFirstDevice(void*, void*) { return refuse(); }
__declspec(dllexport) BOOL WINAPI BluetoothFindNextDevice(void*, void*) {
  return refuse() != nullptr;
}
__declspec(dllexport) BOOL WINAPI BluetoothFindDeviceClose(void*) { return TRUE; }
__declspec(dllexport) DWORD WINAPI BluetoothAuthenticateDeviceEx(void*, void*, void*, void*, int) {
  return ERROR_ACCESS_DENIED;
}
}
