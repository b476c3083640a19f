# Installs the manual pages, made from their templates for the prefix they are installed under
# (so that their paths are those of this installation: /usr for the Debian package) and
# compressed as Debian wants them. Run by `cmake --install` and CPack, with VEXLO_MAN_SOURCE,
# VEXLO_MAN_BUILD, VEXLO_MAN_PAGES, VERSION and DATE set.
set(PREFIX ${CMAKE_INSTALL_PREFIX})
set(DATADIR ${PREFIX}/share/w16)
set(DOCDIR ${PREFIX}/share/doc/vexlo)
find_program(GZIP gzip REQUIRED)
foreach(page ${VEXLO_MAN_PAGES})
  string(REGEX MATCH "[0-9]$" section ${page})
  set(folder $ENV{DESTDIR}${PREFIX}/share/man/man${section})
  set(made ${VEXLO_MAN_BUILD}/${page})
  configure_file(${VEXLO_MAN_SOURCE}/${page}.in ${made} @ONLY)
  file(MAKE_DIRECTORY ${folder})
  message(STATUS "Installing: ${folder}/${page}.gz")
  # -n: no name or time in the header, so that the same page compresses to the same bytes.
  execute_process(COMMAND ${GZIP} -9nc ${made} OUTPUT_FILE ${folder}/${page}.gz
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
  # Listed as the install lists its own files: under the prefix, without DESTDIR.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${PREFIX}/share/man/man${section}/${page}.gz)
endforeach()
