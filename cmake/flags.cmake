# Compiler flags of our own targets, given to each target that links
# kvr_build_flags (third-party code such as JsonCpp takes only
# kvr_sanitizers): warnings as errors, clang's thread-safety analysis, and
# the sanitizers of the KVR_SANITIZE build.
add_library(kvr_sanitizers INTERFACE)
if(KVR_SANITIZE STREQUAL "thread")
  target_compile_options(kvr_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kvr_sanitizers INTERFACE -fsanitize=thread)
elseif(KVR_SANITIZE STREQUAL "address")
  target_compile_options(kvr_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kvr_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(KVR_SANITIZE)
  message(FATAL_ERROR "KVR_SANITIZE is empty, thread or address, not '${KVR_SANITIZE}'")
endif()

add_library(kvr_build_flags INTERFACE)
target_compile_options(kvr_build_flags INTERFACE -Wall -Wextra -Werror
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:Clang>>:-Wthread-safety>)
target_link_libraries(kvr_build_flags INTERFACE kvr_sanitizers)

# Line coverage (the mingw-coverage preset, read by scripts/coverage-wine.sh):
# gcov data of our own code, written when each program or DLL ends.
if(KVR_COVERAGE)
  target_compile_options(kvr_build_flags INTERFACE --coverage -O0)
  target_link_options(kvr_build_flags INTERFACE --coverage)
endif()
