# The Linux product library over BlueZ (D-Bus through sd-bus) and RFCOMM
# sockets, built when the development files of libsystemd and libbluetooth
# are present.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(KVR_LIBSYSTEMD QUIET IMPORTED_TARGET libsystemd)
  pkg_check_modules(KVR_LIBBLUETOOTH QUIET IMPORTED_TARGET bluez)
endif()

if(KVR_LIBSYSTEMD_FOUND AND KVR_LIBBLUETOOTH_FOUND)
  # The BlueZ backend on the shared core, for the library and its tests. It
  # takes only the headers: libsystemd and libbluetooth are opened at run
  # time, when first needed (src/platform/bluez/bluez_libs.h), so the library
  # loads on a machine without them.
  kvr_object_library(kvr_bluez ${KVR_BLUEZ_SOURCES})
  target_include_directories(kvr_bluez SYSTEM PUBLIC
    $<TARGET_PROPERTY:PkgConfig::KVR_LIBSYSTEMD,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:PkgConfig::KVR_LIBBLUETOOTH,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(kvr_bluez PUBLIC ${CMAKE_DL_LIBS})
  add_library(kvr_bluez_objects INTERFACE)
  target_sources(kvr_bluez_objects INTERFACE
    $<TARGET_OBJECTS:kvr_core> $<TARGET_OBJECTS:kvr_posix> $<TARGET_OBJECTS:kvr_bluez>)
  target_link_libraries(kvr_bluez_objects INTERFACE kvr_core kvr_bluez)

  add_library(KestrabarVR_API_x64 SHARED)
  target_link_libraries(KestrabarVR_API_x64 PRIVATE kvr_bluez_objects kvr_build_flags)
  set_target_properties(KestrabarVR_API_x64 PROPERTIES PREFIX "lib")
else()
  set(kvr_bluez_missing "")
  if(NOT KVR_LIBSYSTEMD_FOUND)
    list(APPEND kvr_bluez_missing "libsystemd (Debian: libsystemd-dev)")
  endif()
  if(NOT KVR_LIBBLUETOOTH_FOUND)
    list(APPEND kvr_bluez_missing "bluez (Debian: libbluetooth-dev)")
  endif()
  if(NOT PkgConfig_FOUND)
    set(kvr_bluez_missing "pkg-config itself (Debian: pkg-config)")
  endif()
  list(JOIN kvr_bluez_missing ", " kvr_bluez_missing)
  message(WARNING
    "The product library libKestrabarVR_API_x64.so will NOT be built: pkg-config finds no "
    "development files for ${kvr_bluez_missing}. Only the simulator library and the tools are "
    "built, and the SDK holds no KestrabarVR::API. Install them (scripts/install-deps.sh) and "
    "configure again.")
endif()
