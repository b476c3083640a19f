# w16_add_resources(<target> <file>...): links the resource script made of the given files
# (concatenated in order) into <target> as W16_RESOURCE_SCRIPT.
function(w16_add_resources target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(inputs)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    list(APPEND inputs ${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DINPUTS=${inputs}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_resources.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/embed_resources.cmake
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
