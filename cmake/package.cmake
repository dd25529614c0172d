# The SDK archive made by `cmake --build --preset <preset> --target package`
# (or cpack in the build folder): a zip for Windows, a .tar.gz for Linux,
# holding what the install rules install.
set(CPACK_PACKAGE_NAME "KestrabarVR-SDK")
set(CPACK_PACKAGE_VENDOR "${KVR_COMPANY}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KestrabarVR host library: headers, libraries, bindings")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "KestrabarVR-SDK-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR "TGZ")
  set(CPACK_PACKAGE_FILE_NAME "KestrabarVR-SDK-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()
# The archive unpacks into one folder of its own name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
# Shipped libraries and programs carry no debugging symbols.
set(CPACK_STRIP_FILES TRUE)
include(CPack)
