# Writes OUT: a C++ file holding the concatenated INPUTS as one string.
set(text "")
foreach(f ${INPUTS})
  file(READ ${f} part)
  string(APPEND text "${part}\n")
endforeach()
file(WRITE ${OUT} "// Generated from the resource script; do not edit.\nextern \"C\" const char W16_RESOURCE_SCRIPT[] = R\"w16res(${text})w16res\";\n")
