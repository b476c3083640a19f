// Program entry. w16's main() (library w16_main) starts the system with the program's resource
// script and calls the program's WinMain; its result is the exit code.
#pragma once
#include "w16/windows.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

// The program's resource script, linked in by w16_add_resources() in CMake.
extern "C" const char W16_RESOURCE_SCRIPT[];
