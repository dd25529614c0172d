#include "import_patch.h"

#include <cstring>

namespace kvr::bthdouble {

namespace {

template <typename T>
T* at(HMODULE module, DWORD offset) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

// Writes one pointer of the import address table, which the loader leaves
// read-only.
bool writeEntry(ULONG_PTR* entry, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old)) return false;
  *entry = reinterpret_cast<ULONG_PTR>(value);
  DWORD ignored = 0;
  VirtualProtect(entry, sizeof *entry, old, &ignored);
  FlushInstructionCache(GetCurrentProcess(), entry, sizeof *entry);
  return true;
}

}  // namespace

void* patchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  if (module == nullptr) return nullptr;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = at<const IMAGE_NT_HEADERS64>(module, static_cast<DWORD>(dos->e_lfanew));
  if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return nullptr;
  for (auto* import = at<IMAGE_IMPORT_DESCRIPTOR>(module, directory.VirtualAddress);
       import->Name != 0; ++import) {
    if (_stricmp(at<const char>(module, import->Name), dll) != 0) continue;
    // The names are in the lookup table; the loader filled the address table.
    const DWORD names =
        import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk;
    auto* lookup = at<IMAGE_THUNK_DATA64>(module, names);
    auto* address = at<IMAGE_THUNK_DATA64>(module, import->FirstThunk);
    for (; lookup->u1.AddressOfData != 0; ++lookup, ++address) {
      if (IMAGE_SNAP_BY_ORDINAL64(lookup->u1.Ordinal)) continue;
      const auto* by_name =
          at<const IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(lookup->u1.AddressOfData));
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      void* original = reinterpret_cast<void*>(address->u1.Function);
      return writeEntry(reinterpret_cast<ULONG_PTR*>(&address->u1.Function), replacement) ? original
                                                                                          : nullptr;
    }
  }
  return nullptr;
}

}  // namespace kvr::bthdouble
