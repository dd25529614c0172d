# The Linux SDK: `cmake --install` puts the headers, both libraries, a CMake
# package (find_package(KestrabarVR CONFIG) gives KestrabarVR::API and
# KestrabarVR::Simulator), pkg-config files, the tools (bin/), the bindings,
# an example project, the SDK's own README and the documents under the
# prefix (README and example with the documents, in share/doc/KestrabarVR);
# `cpack -G TGZ` (or `--target package`) packs the same into
# KestrabarVR-SDK-<version>-linux-<processor>.tar.gz, README and example at
# its top.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${PROJECT_SOURCE_DIR}/cmake/exports.cmake)

set(KVR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KestrabarVR)
set(kvr_sdk_libraries "")
foreach(pair "KestrabarVR_API_x64:API" "KestrabarVR_API_x64_sim:Simulator")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 export_name)
  if(NOT TARGET ${target})
    continue()
  endif()
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} EXPORT_NAME ${export_name})
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  kvr_export_only(${target})
  # No -z nodelete: the library pins itself when its first thread starts
  # (platform/module.h), so a dlclose after that (Mono's at exit, say) leaves
  # it mapped, and before that it still unloads.
  list(APPEND kvr_sdk_libraries ${target})
endforeach()

install(TARGETS ${kvr_sdk_libraries} EXPORT KestrabarVRTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/KestrabarVR_API.h
              ${PROJECT_SOURCE_DIR}/include/KestrabarVR_Ext.h
              ${PROJECT_SOURCE_DIR}/include/KestrabarVR_Sim.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KestrabarVRTargets NAMESPACE KestrabarVR:: DESTINATION ${KVR_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KestrabarVRConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KestrabarVRConfig.cmake INSTALL_DESTINATION ${KVR_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestrabarVRConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KestrabarVRConfig.cmake
              ${PROJECT_BINARY_DIR}/KestrabarVRConfigVersion.cmake
        DESTINATION ${KVR_CMAKE_PACKAGE_DIR})

# pkg-config: kestrabarvr (the product) and kestrabarvr-sim; the prefix is
# found from the file's own place, so an unpacked archive works anywhere.
file(RELATIVE_PATH KVR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KVR_PC_TO_PREFIX "${KVR_PC_TO_PREFIX}")
foreach(pair "kestrabarvr:KestrabarVR_API_x64:KestrabarVR host library"
             "kestrabarvr-sim:KestrabarVR_API_x64_sim:KestrabarVR host library, simulated radio")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 KVR_PC_NAME)
  list(GET pair 1 KVR_PC_LIBRARY)
  list(GET pair 2 KVR_PC_DESCRIPTION)
  if(TARGET ${KVR_PC_LIBRARY})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrabarvr.pc.in
                   ${PROJECT_BINARY_DIR}/pkgconfig/${KVR_PC_NAME}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${KVR_PC_NAME}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrabarvr/bindings
        FILES_MATCHING PATTERN "*.cs" PATTERN "*.py")
# The SDK's README speaks of the SDK's own paths; the repository's README
# does not come along (it speaks of the source tree). An install into a
# prefix such as /usr/local keeps them with the documents; the archive moves
# them to its top, where its users look first (cmake/sdk-archive-top.cmake).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux-sdk/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
        FILES_MATCHING PATTERN "*.md")
install(FILES ${PROJECT_SOURCE_DIR}/examples/sim_kick.c
              ${PROJECT_SOURCE_DIR}/packaging/linux-sdk/examples/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
set(KVR_SDK_DOCDIR ${CMAKE_INSTALL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/sdk-archive-top.cmake.in
               ${PROJECT_BINARY_DIR}/sdk-archive-top.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/sdk-archive-top.cmake)

# The tool and the companion simulator in bin/. The tool loads the library
# builds from its own folder, so bin/ holds links to them in lib/. Called
# once the tools' targets exist.
function(kvr_sdk_install_tools)
  foreach(tool kestrabar kestrabar-companion)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  file(RELATIVE_PATH to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  foreach(library ${kvr_sdk_libraries})
    set(name lib${library}.so)
    install(CODE "file(CREATE_LINK \"${to_lib}/${name}\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\" SYMBOLIC)")
  endforeach()
endfunction()

include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
