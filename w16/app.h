// Program entry. w16's main() (library w16_main) starts the system with the program's resource
// script and calls the program's WinMain; its result is the exit code.
#pragma once
#include "w16/windows.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

// The program's own reading of its command line, called before the system starts: no display,
// no window and no profile yet, so that --help, --version and a wrong option touch nothing.
// Result -1 to go on to WinMain, or the exit status to end with at once. A program that defines
// none goes on with every argument in WinMain's command line.
int W16ReadCommandLine(int argc, char** argv);

// The program's resource script, linked in by w16_add_resources() in CMake.
extern "C" const char W16_RESOURCE_SCRIPT[];
