// Writes the keys PREFIX0 ... PREFIX<COUNT-1> of a section of WIN.INI, one WriteProfileString
// each, for tests that write the profile from several processes at once. Exit status 1 when a
// write failed.
#include "w16/windows.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: w16_profile_set SECTION PREFIX COUNT\n");
        return 2;
    }
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; i++) {
        std::string key = argv[2] + std::to_string(i);
        if (!WriteProfileString(argv[1], key.c_str(), std::to_string(i).c_str())) return 1;
    }
    return 0;
}
