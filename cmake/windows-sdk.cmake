# What a Windows game developer consumes: each DLL names itself in its .def
# file and carries a version resource; an MSVC import library (.lib) is made
# from each .def with llvm-dlltool; `--target package` zips the DLLs, the
# tools, the import libraries, the headers, the bindings and the documents
# into KestrabarVR-SDK-<version>-win64.zip.

include(${PROJECT_SOURCE_DIR}/cmake/exports.cmake)
set(KVR_DEF_KestrabarVR_API_x64 ${KVR_EXPORTS_DEF})

# The simulator's .def: the product's names under its own LIBRARY line, plus
# every KestrabarSim* export that include/KestrabarVR_Sim.h declares.
file(READ ${KVR_DEF_KestrabarVR_API_x64} kvr_def_text)
string(REPLACE "LIBRARY KestrabarVR_API_x64.dll" "LIBRARY KestrabarVR_API_x64_sim.dll"
       kvr_def_text "${kvr_def_text}")
string(APPEND kvr_def_text "; Control exports of the simulator build.\n")
foreach(name ${KVR_SIM_EXPORTS})
  string(APPEND kvr_def_text "  ${name}\n")
endforeach()
set(KVR_DEF_KestrabarVR_API_x64_sim ${PROJECT_BINARY_DIR}/KestrabarVR_API_x64_sim.def)
file(CONFIGURE OUTPUT ${KVR_DEF_KestrabarVR_API_x64_sim} CONTENT "${kvr_def_text}" @ONLY)

find_program(KVR_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(NOT KVR_LLVM_DLLTOOL)
  message(WARNING "llvm-dlltool not found (Debian package llvm): no MSVC import libraries, "
                  "and the SDK package cannot be made")
endif()
set(KVR_IMPORT_LIBRARY_DIR ${PROJECT_BINARY_DIR}/lib)

# A DLL of the SDK: its .def, its version resource and its MSVC import
# library lib/<target>.lib.
function(kvr_sdk_dll target description)
  target_sources(${target} PRIVATE ${KVR_DEF_${target}})
  kvr_version_resource(${target} "${description}")
  if(KVR_LLVM_DLLTOOL)
    set(lib ${KVR_IMPORT_LIBRARY_DIR}/${target}.lib)
    add_custom_command(OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KVR_IMPORT_LIBRARY_DIR}
      COMMAND ${KVR_LLVM_DLLTOOL} -m i386:x86-64 -d ${KVR_DEF_${target}} -D ${target}.dll -l ${lib}
      DEPENDS ${KVR_DEF_${target}}
      COMMENT "MSVC import library ${target}.lib")
    add_custom_target(${target}_lib ALL DEPENDS ${lib})
    install(FILES ${lib} DESTINATION lib)
  endif()
  install(FILES $<TARGET_FILE:${target}> DESTINATION bin)
endfunction()

# The tools, the headers, the bindings and the documents of the SDK, and its
# zip. Called once every target exists.
function(kvr_sdk_package)
  foreach(tool kestrabar kestrabar-companion)
    if(TARGET ${tool})
      install(FILES $<TARGET_FILE:${tool}> DESTINATION bin)
      if(KVR_WINDOWS_PDB)
        # Its debug information is in the PDB zip: no DWARF in the SDK's copy.
        install(CODE "execute_process(COMMAND ${KVR_MINGW_OBJCOPY} --strip-debug
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${tool}>\"
                        COMMAND_ERROR_IS_FATAL ANY)")
      endif()
    endif()
  endforeach()
  if(TARGET kestrabar)
    kvr_version_resource(kestrabar "KestrabarVR host tool")
  endif()
  if(TARGET kestrabar-companion)
    kvr_version_resource(kestrabar-companion "KestrabarVR companion application simulator")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/include/KestrabarVR_API.h
                ${PROJECT_SOURCE_DIR}/include/KestrabarVR_Ext.h ${kvr_sim_header}
          DESTINATION include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/ DESTINATION bindings
          FILES_MATCHING PATTERN "*.cs" PATTERN "*.py")
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")
  include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
  if(KVR_WINDOWS_PDB)
    kvr_pdb_package()
  endif()
endfunction()

# The clang build's PDB files of both DLLs, the OpenXR layer and headless
# runtime and the tools, in
# KestrabarVR-SDK-<version>-win64-pdb.zip (`--target package_pdb`): what a
# debugger or a crash-dump tool needs beside the DLLs of the SDK zip made by
# the same build.
function(kvr_pdb_package)
  set(name KestrabarVR-SDK-${PROJECT_VERSION}-win64-pdb)
  set(stage ${PROJECT_BINARY_DIR}/pdb-stage)
  set(copies "")
  set(binaries "")
  foreach(target KestrabarVR_API_x64 KestrabarVR_API_x64_sim XrApiLayer_kestrabar
                 kestrabar_xr_runtime kestrabar kestrabar-companion)
    if(TARGET ${target})
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy
           $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb ${stage}/${name}/)
      list(APPEND binaries ${target})
    endif()
  endforeach()
  add_custom_target(package_pdb
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${name}
    ${copies}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/${name}.zip
            --format=zip --mtime=2026-01-01 ${name}
    COMMENT "PDB files: ${name}.zip")
  add_dependencies(package_pdb ${binaries})
endfunction()
