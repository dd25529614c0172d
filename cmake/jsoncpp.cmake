# JsonCpp 1.9.5 compiled from Debian's source package, which
# scripts/fetch-jsoncpp-source.sh unpacks into the build folder once. Every
# build links it statically: the libraries need no JsonCpp at run time and
# carry none of its symbols outward (hidden visibility, and
# --exclude-libs on Linux), so a host with a JsonCpp of its own cannot clash
# with ours. Sanitizer and fuzz builds compile it with their own flags.
set(KVR_JSONCPP_SOURCE_DIR "${PROJECT_BINARY_DIR}/_deps/jsoncpp" CACHE PATH
    "Unpacked JsonCpp source tree")
if(NOT EXISTS "${KVR_JSONCPP_SOURCE_DIR}/src/lib_json/json_value.cpp")
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/fetch-jsoncpp-source.sh" "${KVR_JSONCPP_SOURCE_DIR}"
    RESULT_VARIABLE kvr_jsoncpp_fetch)
  if(NOT kvr_jsoncpp_fetch EQUAL 0)
    message(FATAL_ERROR "Could not unpack the JsonCpp source package into ${KVR_JSONCPP_SOURCE_DIR}")
  endif()
endif()

file(STRINGS "${KVR_JSONCPP_SOURCE_DIR}/include/json/version.h" kvr_jsoncpp_version
     REGEX "define JSONCPP_VERSION_STRING")
message(STATUS "JsonCpp (static, hidden): ${kvr_jsoncpp_version}")

# One change to JsonCpp: its null value (Value::nullSingleton, which every
# new object member and array element is copied from) is a static that
# exit() destroys while a host thread may still be building a document in
# ListChannels. Ours is built once and never destroyed, like the rest of
# the library's process-long state.
set(kvr_json_value_source "${KVR_JSONCPP_SOURCE_DIR}/src/lib_json/json_value.cpp")
file(READ "${kvr_json_value_source}" kvr_json_value)
set(kvr_json_null_static "  static Value const nullStatic;\n")
# In static storage, not on the heap: a library unloaded before its first
# initialisation leaves nothing behind.
set(kvr_json_null_kept
    "  alignas(Value) static unsigned char nullStorage[sizeof(Value)];\n  static Value const\& nullStatic = *new (nullStorage) Value();\n")
string(FIND "${kvr_json_value}" "${kvr_json_null_static}" kvr_json_null_at)
if(kvr_json_null_at EQUAL -1)
  message(FATAL_ERROR "${kvr_json_value_source}: no 'static Value const nullStatic;' to keep alive")
endif()
string(REPLACE "${kvr_json_null_static}" "${kvr_json_null_kept}" kvr_json_value "${kvr_json_value}")
set(kvr_json_value_kept "${PROJECT_BINARY_DIR}/jsoncpp/json_value.cpp")
file(CONFIGURE OUTPUT "${kvr_json_value_kept}" CONTENT "${kvr_json_value}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kvr_json_value_source}")

add_library(kvr_jsoncpp_static STATIC
  ${KVR_JSONCPP_SOURCE_DIR}/src/lib_json/json_reader.cpp
  ${kvr_json_value_kept}
  ${KVR_JSONCPP_SOURCE_DIR}/src/lib_json/json_writer.cpp)
target_include_directories(kvr_jsoncpp_static SYSTEM PUBLIC ${KVR_JSONCPP_SOURCE_DIR}/include)
target_include_directories(kvr_jsoncpp_static PRIVATE ${KVR_JSONCPP_SOURCE_DIR}/src/lib_json)
set_target_properties(kvr_jsoncpp_static PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(kvr_jsoncpp_static PRIVATE -w)
target_link_libraries(kvr_jsoncpp_static PRIVATE kvr_sanitizers)

add_library(kvr_jsoncpp INTERFACE)
target_link_libraries(kvr_jsoncpp INTERFACE kvr_jsoncpp_static)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # What the JsonCpp archive brings stays inside the shared library. Only
  # this archive: with ALL, a program that links clang's sanitizer runtime
  # (a static archive too) would hide its allocator from libstdc++, and
  # memory allocated on one side would be freed on the other.
  target_link_options(kvr_jsoncpp INTERFACE
    "LINKER:--exclude-libs,$<TARGET_FILE_NAME:kvr_jsoncpp_static>")
endif()
