# Runs a program on the Qt display's offscreen platform with a script, then checks that the
# screenshots it names were written. -DPROGRAM= -DSCRIPT= -DSHOTS="a.png;b.png" -DFOLDER=
# Its own profile and runtime folder, fresh each run: a profile another test left, or another
# test's vexlo listening on the shared monitor socket, must not change what it shows.
file(MAKE_DIRECTORY ${FOLDER})
get_filename_component(name ${PROGRAM} NAME)
set(home ${FOLDER}/../shots-home/${name})
file(REMOVE_RECURSE ${home})
file(MAKE_DIRECTORY ${home}/config ${home}/run)
file(CHMOD ${home}/run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(shot ${SHOTS})
  file(REMOVE ${FOLDER}/${shot})
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen W16_DISPLAY=qt W16_SCRIPT=${SCRIPT}
          XDG_CONFIG_HOME=${home}/config XDG_RUNTIME_DIR=${home}/run ${PROGRAM}
  WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${result}")
endif()
foreach(shot ${SHOTS})
  if(NOT EXISTS ${FOLDER}/${shot})
    message(FATAL_ERROR "no screenshot ${FOLDER}/${shot}")
  endif()
endforeach()
