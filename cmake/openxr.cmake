# The OpenXR API layer (layers/openxr) and, with the tests, its test runtime
# and application (tests/openxr). Built where the OpenXR headers are found:
# Debian's libopenxr-dev, or KVR_OPENXR_INCLUDE_DIR for another tree.
find_path(KVR_OPENXR_INCLUDE_DIR openxr/openxr.h NO_CMAKE_FIND_ROOT_PATH
          PATHS /usr/include DOC "Folder holding openxr/openxr.h")
if(KVR_OPENXR_INCLUDE_DIR)
  set(KVR_HAVE_OPENXR ON)
  add_subdirectory(${PROJECT_SOURCE_DIR}/layers/openxr ${PROJECT_BINARY_DIR}/layers/openxr)
else()
  set(KVR_HAVE_OPENXR OFF)
  message(STATUS "OpenXR headers not found: no OpenXR layer (scripts/install-deps.sh installs them)")
endif()
