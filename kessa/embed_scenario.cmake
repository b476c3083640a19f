# Writes OUT: a C++ file holding the assembled scenario IN as kessa::kBuiltInScenarioText.
file(READ ${IN} text)
file(WRITE ${OUT} "// Generated from ${NAME}; do not edit.\n#include \"kessa/session.h\"\nnamespace kessa {\nconst char kBuiltInScenarioText[] = R\"scenario(${text})scenario\";\n}\n")
