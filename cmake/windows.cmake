# The Windows build (MinGW-w64 cross compiler; see cmake/toolchain-mingw64.cmake):
# KestrabarVR_API_x64.dll on the Windows Bluetooth API, Winsock and named
# pipes, KestrabarVR_API_x64_sim.dll on the simulated radio, the tools as
# .exe files, and the Wine tests in tests/wine.

# The clang build writes its debug information as CodeView, which lld puts
# into the PDB files. Given to the compile steps only: on a link line clang
# would warn that it has no use for it.
if(KVR_WINDOWS_PDB)
  add_compile_options(-gcodeview)
endif()
include(cmake/sources.cmake)
include(cmake/jsoncpp.cmake)
include(cmake/windows-sdk.cmake)
find_package(Threads REQUIRED)

# Every binary in one folder, so that programs find the DLLs beside them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Windows 10 APIs; UTF-16 throughout; no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)
# libstdc++, libgcc and winpthread go into each binary: the DLL needs nothing
# but Windows' own DLLs.
add_link_options(-static)
# Release binaries carry no symbol table; with a PDB (the clang toolchain)
# the symbols are in the PDB and the binary only names it.
if(NOT KVR_WINDOWS_PDB)
  add_link_options($<$<CONFIG:Release>:-s>)
endif()

# The core and the Windows pieces both DLLs use (clock, task memory, pipe),
# compiled once (cmake/sources.cmake lists them).
kvr_object_library(kvr_core ${KVR_CORE_SOURCES} ${KVR_WIN32_SOURCES})
# bthprops.cpl is loaded at run time (src/platform/win32/bluetooth.cpp).
set(KVR_WIN32_SYSTEM_LIBS ws2_32 ole32 advapi32)

function(kvr_windows_dll target description)
  add_library(${target} SHARED ${ARGN})
  kvr_sdk_dll(${target} "${description}")
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:kvr_core>)
  target_link_libraries(${target} PRIVATE kvr_core kvr_build_flags ${KVR_WIN32_SYSTEM_LIBS})
  # KestrabarVR_API_x64.dll, not libKestrabarVR_API_x64.dll; no import library
  # beside it (hosts load the DLL by name).
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" )
endfunction()

kvr_windows_dll(KestrabarVR_API_x64 "KestrabarVR host library" ${KVR_WIN32_RADIO_SOURCES})
kvr_windows_dll(KestrabarVR_API_x64_sim "KestrabarVR host library, simulated radio"
  ${KVR_WIN32_SIM_SOURCES} ${KVR_SIM_SOURCES})

# The OpenXR layer's DLL, and the configuration reader the tool uses too.
include(${PROJECT_SOURCE_DIR}/cmake/openxr.cmake)

if(KVR_BUILD_TOOLS)
  include(${PROJECT_SOURCE_DIR}/cmake/tools.cmake)
  kvr_add_tools()
endif()

# The clang build: the DLLs lose the DWARF sections that the static runtime
# archives bring along (the tests under Wine then run them as shipped); their
# debug information is the PDB beside each (cmake/toolchain-mingw64-clang.cmake).
# The SDK zip's tools lose theirs when installed (cmake/windows-sdk.cmake).
if(KVR_WINDOWS_PDB)
  foreach(target KestrabarVR_API_x64 KestrabarVR_API_x64_sim)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${KVR_MINGW_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>)
  endforeach()
endif()

if(KVR_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/wine)
  add_subdirectory(tests/openxr)
endif()

# The clang build: GCC's MinGW libstdc++ keeps its thread-local variables
# (std::call_once's, which std::future uses too) in emulated TLS, so every
# file uses emulated TLS to reach them. Clang cannot describe a file's own
# emulated thread-local variables in CodeView (the PDB's record names a
# symbol that does not exist), so the files that declare some get only
# line tables and function symbols: what a crash dump needs.
if(KVR_WINDOWS_PDB)
  # Every folder of the build, and the C++ sources of their targets.
  set(kvr_dirs ${PROJECT_SOURCE_DIR})
  set(kvr_walk ${PROJECT_SOURCE_DIR})
  set(kvr_tls_sources "")
  while(kvr_walk)
    list(POP_FRONT kvr_walk kvr_dir)
    get_directory_property(kvr_sub DIRECTORY ${kvr_dir} SUBDIRECTORIES)
    list(APPEND kvr_dirs ${kvr_sub})
    list(APPEND kvr_walk ${kvr_sub})
    get_directory_property(kvr_targets DIRECTORY ${kvr_dir} BUILDSYSTEM_TARGETS)
    foreach(kvr_target ${kvr_targets})
      get_target_property(kvr_sources ${kvr_target} SOURCES)
      get_target_property(kvr_source_dir ${kvr_target} SOURCE_DIR)
      foreach(kvr_source ${kvr_sources})
        if(kvr_source MATCHES "^\\$<" OR NOT kvr_source MATCHES "\\.cpp$")
          continue()
        endif()
        get_filename_component(kvr_source ${kvr_source} ABSOLUTE BASE_DIR ${kvr_source_dir})
        file(STRINGS ${kvr_source} kvr_tls REGEX "thread_local")
        if(kvr_tls)
          list(APPEND kvr_tls_sources ${kvr_source})
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES kvr_tls_sources)
  set_source_files_properties(${kvr_tls_sources} DIRECTORY ${kvr_dirs}
                              PROPERTIES COMPILE_OPTIONS "-gline-tables-only")
endif()

kvr_sdk_package()
