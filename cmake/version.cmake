# The library's version: PROJECT_VERSION (project() in CMakeLists.txt). The
# public header states it too, for hosts; configure stops when the two differ.
file(STRINGS "${PROJECT_SOURCE_DIR}/include/KestrabarVR_API.h" kvr_version_lines
     REGEX "^#define KESTRABARVR_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
foreach(part MAJOR MINOR PATCH)
  set(kvr_header_${part} "")
  foreach(line ${kvr_version_lines})
    if(line MATCHES "^#define KESTRABARVR_VERSION_${part} ([0-9]+)$")
      set(kvr_header_${part} ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
set(kvr_header_version "${kvr_header_MAJOR}.${kvr_header_MINOR}.${kvr_header_PATCH}")
file(STRINGS "${PROJECT_SOURCE_DIR}/include/KestrabarVR_API.h" kvr_version_str
     REGEX "^#define KESTRABARVR_VERSION_STR \"${PROJECT_VERSION}\"$")
if(NOT kvr_header_version STREQUAL PROJECT_VERSION OR NOT kvr_version_str)
  message(FATAL_ERROR "include/KestrabarVR_API.h states version ${kvr_header_version}, "
                      "the project ${PROJECT_VERSION}: set KESTRABARVR_VERSION_MAJOR/MINOR/PATCH "
                      "and KESTRABARVR_VERSION_STR to the version in project()")
endif()
message(STATUS "KestrabarVR ${PROJECT_VERSION}")

# Who makes it, for the version resources, the packages' metadata and the
# assembly: the vendor the SDK archives name.
set(KVR_COMPANY "KestrabarVR")
set(KVR_COPYRIGHT "Copyright (C) 2026 KestrabarVR")

# Windows: a version resource (file and product version, names) in a DLL or
# program. `description` becomes its FileDescription.
function(kvr_version_resource target description)
  set(KVR_RC_DESCRIPTION "${description}")
  get_target_property(kvr_rc_type ${target} TYPE)
  if(kvr_rc_type STREQUAL "EXECUTABLE")
    set(KVR_RC_FILETYPE "VFT_APP")
    set(KVR_RC_FILENAME "${target}.exe")
  else()
    set(KVR_RC_FILETYPE "VFT_DLL")
    set(KVR_RC_FILENAME "${target}.dll")
  endif()
  set(KVR_RC_INTERNAL_NAME "${target}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
