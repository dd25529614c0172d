# Adds every tools/<tool>/ folder that has a CMakeLists.txt of its own.
function(kvr_add_tools)
  file(GLOB tool_lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*/CMakeLists.txt)
  foreach(tool_cmake ${tool_lists})
    get_filename_component(tool_dir ${tool_cmake} DIRECTORY)
    add_subdirectory(${tool_dir})
  endforeach()
endfunction()
