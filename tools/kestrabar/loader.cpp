/*
 * Hides the platform's loader behind open and symbol, and finds the folder of the running program.
 * Each platform has its own set of definitions, chosen at compile time, so a change to one usually
 * needs its twin in the other. A failed open leaves its message in m_error and the handle null,
 * after which symbol returns null.
 */
#include "loader.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace kestrabar {

#if defined(_WIN32)

bool DynamicLibrary::open(const std::string& path) {
  m_path = path;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    m_error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return false;
  }
  m_handle = reinterpret_cast<void*>(module);
  return true;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (m_handle == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

std::string executableFolder() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // The call returns 0 on failure and MAX_PATH when the path was cut short. Both give an empty
  // string here, and so the current folder below.
  std::string path(buffer, length < MAX_PATH ? length : 0);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

const char* productLibraryName() { return "KestrabarVR_API_x64.dll"; }
const char* simulatorLibraryName() { return "KestrabarVR_API_x64_sim.dll"; }
const char* companionExecutableName() { return "kestrabar-companion.exe"; }

#else

bool DynamicLibrary::open(const std::string& path) {
  m_path = path;
  // A bare file name would make dlopen search the system folders; the tool
  // means a file, so name it by a path.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW binds every function at load, so an unresolved one fails here and not at its first
  // call. RTLD_LOCAL keeps the library's names out of the lookups of libraries loaded later.
  m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    // Reading dlerror also clears it, so the text is fetched once and kept.
    const char* why = dlerror();
    m_error = why != nullptr ? why : "dlopen failed";
    // dlerror names the file first; the caller names it already.
    if (m_error.rfind(file + ": ", 0) == 0) m_error.erase(0, file.size() + 2);
    return false;
  }
  return true;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (m_handle == nullptr) return nullptr;
  return dlsym(m_handle, name);
}

std::string executableFolder() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  // The slash is kept, so "/opt/bin/kestrabar" gives "/opt/bin/" and a file name can be appended
  // directly.
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

const char* productLibraryName() { return "libKestrabarVR_API_x64.so"; }
const char* simulatorLibraryName() { return "libKestrabarVR_API_x64_sim.so"; }
const char* companionExecutableName() { return "kestrabar-companion"; }

#endif

bool fileExists(const std::string& path) {
  struct stat info {};
  // Masking with S_IFMT leaves only the file type, so a folder of that name does not count.
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

}  // namespace kestrabar
