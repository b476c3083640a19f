// Prints GetProfileString(section, key) of WIN.INI, for tests that read the profile from
// another process.
#include "w16/windows.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: w16_profile_get SECTION KEY\n");
        return 2;
    }
    char value[1024];
    GetProfileString(argv[1], argv[2], "", value, sizeof value);
    std::printf("%s\n", value);
    return 0;
}
