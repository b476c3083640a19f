# Runs a program on the Qt display's offscreen platform with a script, then checks that the
# screenshots it names were written. -DPROGRAM= -DSCRIPT= -DSHOTS="a.png;b.png" -DFOLDER=
file(MAKE_DIRECTORY ${FOLDER})
foreach(shot ${SHOTS})
  file(REMOVE ${FOLDER}/${shot})
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen W16_DISPLAY=qt W16_SCRIPT=${SCRIPT} ${PROGRAM}
  WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${result}")
endif()
foreach(shot ${SHOTS})
  if(NOT EXISTS ${FOLDER}/${shot})
    message(FATAL_ERROR "no screenshot ${FOLDER}/${shot}")
  endif()
endforeach()
