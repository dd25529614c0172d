# The OpenXR API layer (layers/openxr) and, with the tests, its test runtime
# and application (tests/openxr). Built where the OpenXR headers are found:
# Debian's libopenxr-dev, or KVR_OPENXR_INCLUDE_DIR for another tree.
find_path(KVR_OPENXR_INCLUDE_DIR openxr/openxr.h NO_CMAKE_FIND_ROOT_PATH
          PATHS /usr/include DOC "Folder holding openxr/openxr.h")
# The layer's configuration reader, also for `kestrabar xr status`, needs no
# OpenXR headers.
add_library(kvr_openxr_config STATIC ${PROJECT_SOURCE_DIR}/layers/openxr/config.cpp)
target_include_directories(kvr_openxr_config PUBLIC ${PROJECT_SOURCE_DIR}/layers/openxr)
target_link_libraries(kvr_openxr_config PUBLIC kvr_jsoncpp PRIVATE kvr_build_flags)

if(KVR_OPENXR_INCLUDE_DIR AND WIN32 AND EXISTS ${KVR_OPENXR_INCLUDE_DIR}/features.h)
  # The system's include folder: a cross build takes only the OpenXR
  # headers out of it (they are the same for every platform).
  file(COPY ${KVR_OPENXR_INCLUDE_DIR}/openxr DESTINATION ${PROJECT_BINARY_DIR}/openxr-headers)
  set(KVR_OPENXR_INCLUDE_DIR ${PROJECT_BINARY_DIR}/openxr-headers CACHE PATH "" FORCE)
endif()
if(KVR_OPENXR_INCLUDE_DIR)
  set(KVR_HAVE_OPENXR ON)
  add_subdirectory(${PROJECT_SOURCE_DIR}/layers/openxr ${PROJECT_BINARY_DIR}/layers/openxr)
else()
  set(KVR_HAVE_OPENXR OFF)
  message(STATUS "OpenXR headers not found: no OpenXR layer (scripts/install-deps.sh installs them)")
endif()
