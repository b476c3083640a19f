// The small atom table of the tests, and temporary files.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/decoder/atom_table_file.h"

// The atoms of the worked examples under kind 2, protocol 1, and a few more for the cases.
inline std::vector<TableAtom> DemoAtoms()
{
    return {
        {2, 1, 1, 2, 0x01, "Demo_Begin"},
        {2, 1, 2, 4, 0x00, "Demo_Flag"},
        {2, 1, 3, 2, 0x02, "Demo_End"},
        {2, 1, 4, 6, 0x00, "Demo_Group"},
        {2, 1, 5, 13, 0x00, "Demo_Bytes"},
        {2, 1, 6, 3, 0x00, "Demo_Text"},
        {2, 1, 8, 14, 0x01, "Demo_Hidden"},
        {2, 3, 0xFF85, 13, 0x00, "Demo_Back"},
    };
}

inline std::string TempPath(const std::string& name)
{
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name + "." +
           std::to_string(getpid());
}

inline void WriteFile(const std::string& path, const std::vector<BYTE>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}
