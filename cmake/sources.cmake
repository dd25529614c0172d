# Source lists by layer. New files in these folders are picked up on the
# next build.
file(GLOB KVR_CORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/api/*.cpp
  ${PROJECT_SOURCE_DIR}/src/base/*.cpp
  ${PROJECT_SOURCE_DIR}/src/session/*.cpp
  ${PROJECT_SOURCE_DIR}/src/bluetooth/*.cpp
  ${PROJECT_SOURCE_DIR}/src/commands/*.cpp
  ${PROJECT_SOURCE_DIR}/src/channels/*.cpp
  ${PROJECT_SOURCE_DIR}/src/pipe/*.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/common/*.cpp)
file(GLOB KVR_POSIX_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/posix/*.cpp)
file(GLOB KVR_SIM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/sim/*.cpp)
