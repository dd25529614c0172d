# libFuzzer targets for the byte streams the library reads from outside
# beyond the channel configuration: the companion's replies, a device's
# firmware answers and trigger lines, the names radios report, and the
# command messages the library builds for the companion. Included by
# fuzz/CMakeLists.txt.
foreach(target fuzz_pipe_reply_coded fuzz_device_answer fuzz_trigger_stream fuzz_command_message
    fuzz_device_name)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE kvr_sim_objects kvr_build_flags)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
