// Loading a library build at run time, as a game does: dlopen on POSIX,
// LoadLibrary on Windows. The rest of the tool never sees the difference.
#pragma once

#include <string>

namespace kestrabar {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library; on failure returns false and error() says why.
  bool open(const std::string& path);
  // Address of an exported name, or null when the library lacks it.
  void* symbol(const char* name) const;
  const std::string& error() const { return m_error; }
  const std::string& path() const { return m_path; }

  // The library is never unloaded: its detached worker threads run until the
  // process ends.

 private:
  void* m_handle = nullptr;
  std::string m_path;
  std::string m_error;
};

// Folder of the running executable, with a trailing separator.
std::string executableFolder();
// True when a regular file exists at `path`.
bool fileExists(const std::string& path);
// File names of the library builds on this platform.
const char* productLibraryName();
const char* simulatorLibraryName();
const char* companionExecutableName();

}  // namespace kestrabar
