# Installs vexlo-dap's VS Code extension with this installation's vexlo-dap in it (/usr/bin for
# the Debian package). Run by `cmake --install` and CPack, with VEXLO_EXTENSION_SOURCE set.
set(PREFIX ${CMAKE_INSTALL_PREFIX})
set(place share/vexlo/vscode/vexlo-dap)
file(READ ${VEXLO_EXTENSION_SOURCE}/package.json text)
set(from "\"program\": \"/usr/bin/vexlo-dap\"")
string(FIND "${text}" "${from}" at)
if(at LESS 0)
  message(FATAL_ERROR "${VEXLO_EXTENSION_SOURCE}/package.json does not name /usr/bin/vexlo-dap")
endif()
string(REPLACE "${from}" "\"program\": \"${PREFIX}/bin/vexlo-dap\"" text "${text}")
file(MAKE_DIRECTORY $ENV{DESTDIR}${PREFIX}/${place})
message(STATUS "Installing: $ENV{DESTDIR}${PREFIX}/${place}/package.json")
file(WRITE $ENV{DESTDIR}${PREFIX}/${place}/package.json "${text}")
# Listed as the install lists its own files: under the prefix, without DESTDIR.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${PREFIX}/${place}/package.json)
