# Cross build for 64-bit Windows with clang and lld in MinGW mode, on the
# headers, libraries and C++ runtime (posix threads) of Debian's MinGW-w64
# GCC: the same binaries as cmake/toolchain-mingw64.cmake, plus CodeView
# debug information in a PDB file beside each DLL and program, which a
# Windows debugger or crash-dump tool reads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KVR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KVR_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${KVR_MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${KVR_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${KVR_MINGW_PREFIX}-objdump)

# Clang does not find the versioned folder of GCC's MinGW runtime
# (.../12-posix) by itself: ask that GCC where it is.
execute_process(COMMAND ${KVR_MINGW_PREFIX}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE kvr_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(kvr_gcc_dir "${kvr_libgcc}" DIRECTORY)
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${kvr_gcc_dir}/include/c++ -isystem ${kvr_gcc_dir}/include/c++/${KVR_MINGW_PREFIX}")
# Emulated TLS as GCC's MinGW runtime has it (cmake/windows.cmake says more).
# -gcodeview is a compile option only (cmake/windows.cmake adds it): these
# flags reach the link steps too, where clang warns that it is unused.
string(APPEND CMAKE_C_FLAGS_INIT " -g -femulated-tls")
string(APPEND CMAKE_CXX_FLAGS_INIT " -g -femulated-tls")
# lld writes <binary>.pdb beside each binary (--pdb= with no name) and names
# it in the binary by its file name only (no build path). GCC's driver adds
# winpthread (which libstdc++ needs) by itself, clang's does not: its static
# archive, so the binaries need no libwinpthread-1.dll.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
      "-fuse-ld=lld -L${kvr_gcc_dir} -Wl,--pdb= -Wl,-Xlink=-pdbaltpath:%_PDB% -l:libpthread.a")
endforeach()
# The PDB is made from the -g information of every object. cmake/windows.cmake
# strips the DWARF sections that Debian's MinGW archives bring along, so the
# binaries keep only the debug directory that names their PDB.
set(KVR_WINDOWS_PDB ON)
set(KVR_MINGW_OBJCOPY ${KVR_MINGW_PREFIX}-objcopy)

set(CMAKE_FIND_ROOT_PATH /usr/${KVR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
