# The names each library exports, read from where they are declared: the
# product's from src/platform/win32/exports.def, the simulator's control
# exports from the KestrabarSim* declarations of include/KestrabarVR_Sim.h.
#   KVR_EXPORTS_DEF     the .def file
#   KVR_API_EXPORTS     the product's names (InitAsync included)
#   KVR_SIM_EXPORTS     the simulator's KestrabarSim* names
set(KVR_EXPORTS_DEF ${PROJECT_SOURCE_DIR}/src/platform/win32/exports.def)
set(kvr_sim_header ${PROJECT_SOURCE_DIR}/include/KestrabarVR_Sim.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KVR_EXPORTS_DEF} ${kvr_sim_header})

file(STRINGS ${KVR_EXPORTS_DEF} kvr_def_lines)
set(KVR_API_EXPORTS "")
set(kvr_in_exports FALSE)
foreach(line ${kvr_def_lines})
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(kvr_in_exports TRUE)
  elseif(kvr_in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
    list(APPEND KVR_API_EXPORTS ${CMAKE_MATCH_1})
  endif()
endforeach()

file(STRINGS ${kvr_sim_header} kvr_sim_declarations REGEX "^KESTRABARVR_API .*KestrabarSim[A-Za-z0-9_]*\\(")
set(KVR_SIM_EXPORTS "")
foreach(line ${kvr_sim_declarations})
  string(REGEX MATCH "KestrabarSim[A-Za-z0-9_]*\\(" name "${line}")
  string(REPLACE "(" "" name "${name}")
  list(APPEND KVR_SIM_EXPORTS ${name})
endforeach()
list(REMOVE_DUPLICATES KVR_SIM_EXPORTS)
if(NOT KVR_API_EXPORTS OR NOT KVR_SIM_EXPORTS)
  message(FATAL_ERROR "No export names found in ${KVR_EXPORTS_DEF} or ${kvr_sim_header}")
endif()

# Linux: a version script that keeps every other symbol of the library
# local (the C++ runtime's template instances among them), so only the C
# exports reach the host; and the exports bound to themselves inside it.
function(kvr_export_only target)
  set(names ${KVR_API_EXPORTS})
  if(target MATCHES "_sim$")
    list(APPEND names ${KVR_SIM_EXPORTS})
  endif()
  list(JOIN names ";\n    " global)
  set(script ${PROJECT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n    ${global};\n  local: *;\n};\n" @ONLY)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  # The library's calls of its own exports (InitRifle calls InitPersonalized)
  # go to its own code, never to a same-named function of another library
  # that the host loaded with global symbols (the simulator build, say).
  target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-functions")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
