# The host tool and the companion simulator, for the Linux and the Windows
# build alike.
function(kvr_add_tools)
  foreach(tool kestrabar kestrabar-companion)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tools/${tool} ${PROJECT_BINARY_DIR}/tools/${tool})
  endforeach()
endfunction()
