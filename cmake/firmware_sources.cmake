# The firmware code: every source of these folders builds for both the host
# tests and the firmware image. platform/host/ is host code; platform/firmware/
# holds the instruction backend of the CPU seam and the compiler helpers.
set(PEIM_FIRMWARE_DIRS include platform policy seed trace print)
set(PEIM_FIRMWARE_SOURCES "")
foreach(dir ${PEIM_FIRMWARE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND PEIM_FIRMWARE_SOURCES ${dir_sources})
endforeach()
file(GLOB PEIM_FIRMWARE_BACKEND_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/firmware/*.cpp)
