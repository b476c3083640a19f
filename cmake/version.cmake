# The project version as a header, for the programs that show its parts (the About box):
# link vexlo_version and include "vexlo/version.h".
set(VEXLO_VERSION_DIR ${CMAKE_BINARY_DIR}/generated/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${VEXLO_VERSION_DIR}/vexlo/version.h @ONLY)
add_library(vexlo_version INTERFACE)
target_include_directories(vexlo_version INTERFACE ${VEXLO_VERSION_DIR})
