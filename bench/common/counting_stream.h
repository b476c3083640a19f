// The stream the engine benchmarks run: a loop of six atoms a pass, as a service's
// long-running stream would have, assembled with the table source at `table`.
#pragma once
#include "tools/atomasm/assembler.h"

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint8_t> CountingStream(const char* table, int passes) {
    atomasm::Table atoms;
    std::string error;
    if (!atomasm::LoadTable(table, atoms, error)) std::fprintf(stderr, "%s\n", error.c_str());
    atomasm::Program program;
    atomasm::Fault fault;
    std::string source = "Reg_Set_Number A, 0\n"
                         "Strm_Label 1\n"
                         "  Reg_Add A, 1\n"
                         "  Reg_Set_Text B \"tick\"\n"
                         "  Raw_Flag <yes>\n"
                         "  Reg_Compare A, " +
                         std::to_string(passes) +
                         "\n"
                         "  Strm_Jump_If 2\n"
                         "Strm_Jump 1\n"
                         "Strm_Label 2\n";
    if (!atomasm::Assemble(atoms, source, program, fault))
        std::fprintf(stderr, "line %d: %s\n", fault.line, fault.message.c_str());
    return program.stream;
}
