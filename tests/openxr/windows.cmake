# The layer's tests in the Windows build, under Wine: the layer DLL, the headless
# runtime DLL and the test application, with the OpenXR loader built for
# Windows from Debian's OpenXR source package (Debian ships the loader for
# Linux only; scripts/fetch-openxr-source.sh unpacks and readies it).
# Built by scripts/test-openxr.sh only (the loader takes a while), not by
# every MinGW build.
set(KVR_OPENXR_SDK_SOURCE ${PROJECT_BINARY_DIR}/_deps/openxr-sdk)
execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-openxr-source.sh ${KVR_OPENXR_SDK_SOURCE}
          ${KVR_JSONCPP_SOURCE_DIR}
  RESULT_VARIABLE kvr_openxr_fetch)
if(NOT kvr_openxr_fetch EQUAL 0)
  message(WARNING "No OpenXR SDK source: the layer's Wine tests are not registered")
  return()
endif()

# The loader, with the same cross compiler; libstdc++ and friends linked in,
# as in every binary of this build.
include(ExternalProject)
set(loader_build ${CMAKE_CURRENT_BINARY_DIR}/openxr-loader)
set(loader_dll ${PROJECT_BINARY_DIR}/bin/libopenxr_loader.dll)
ExternalProject_Add(kvr_openxr_loader_build
  EXCLUDE_FROM_ALL TRUE
  SOURCE_DIR ${KVR_OPENXR_SDK_SOURCE}
  BINARY_DIR ${loader_build}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DBUILD_LOADER=ON -DDYNAMIC_LOADER=ON -DBUILD_API_LAYERS=OFF -DBUILD_TESTS=OFF
             -DBUILD_CONFORMANCE_TESTS=OFF -DBUILD_WITH_SYSTEM_JSONCPP=OFF
             -DCMAKE_SHARED_LINKER_FLAGS=-static
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${loader_build} --target openxr_loader
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy ${loader_build}/src/loader/libopenxr_loader.dll
                  ${loader_dll}
  BUILD_BYPRODUCTS ${loader_build}/src/loader/libopenxr_loader.dll.a ${loader_dll})
add_library(kvr_openxr_loader SHARED IMPORTED)
set_target_properties(kvr_openxr_loader PROPERTIES
  IMPORTED_IMPLIB ${loader_build}/src/loader/libopenxr_loader.dll.a IMPORTED_LOCATION ${loader_dll})
add_dependencies(kvr_openxr_loader kvr_openxr_loader_build)

add_executable(kvr_xr_app EXCLUDE_FROM_ALL app_main.cpp)
target_include_directories(kvr_xr_app PRIVATE ${KVR_OPENXR_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/tools/kestrabar)
target_link_libraries(kvr_xr_app PRIVATE kvr_openxr_loader kvr_build_flags)
add_dependencies(kvr_xr_app XrApiLayer_kestrabar kestrabar_xr_runtime KestrabarVR_API_x64_sim)

if(TARGET kestrabar AND EXISTS ${PROJECT_BINARY_DIR}/tests/wine/wine-run.sh)
  add_test(NAME wine.openxr
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_openxr.sh ${PROJECT_BINARY_DIR}/tests/wine/wine-run.sh
            ${PROJECT_BINARY_DIR}/bin ${CMAKE_CURRENT_BINARY_DIR}/wine ${PROJECT_BINARY_DIR}/wineprefix
            ${PROJECT_SOURCE_DIR}/layers/openxr/windows/kestrabar-openxr-layer.reg)
  set_tests_properties(wine.openxr PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 300
                       LABELS openxr)
endif()
