// Hooks for tests and scripted runs: counts, failures on demand, the system facts, and an
// in-process start on the headless display.
#pragma once
#include "w16/windows.h"

// Starts w16 in this process on the headless display with a resource script ("" for none) and
// returns the instance handle. Calling it again resets the system first (see W16TestReset).
HINSTANCE W16TestStart(const char* resourceScript);
// Destroys every window, drops queued messages, timers and watches, forgets classes.
void W16TestReset(void);

int W16LiveBlocks(void); // global memory blocks allocated and not yet freed
int W16LiveThunks(void); // thunks made and not yet freed

// The next `skip` GlobalAlloc calls succeed, then `count` fail (count < 0: all fail from then).
// W16FailAllocations(0, 0) ends the failures.
void W16FailAllocations(int skip, int count);

// What GetVersion, GetWinFlags and GetFreeSpace report; W16_VERSION, W16_WINFLAGS and
// W16_FREESPACE in the environment set the same for a whole program. Reset by W16ClearFacts.
void W16SetVersion(DWORD version);
void W16SetWinFlags(DWORD flags);
void W16SetFreeSpace(DWORD bytes);
void W16ClearFacts(void);

// The program's own folder, where bare file names and programs are found after the current
// folder (set from /proc/self/exe at start).
void W16SetProgramFolder(const char* path);
