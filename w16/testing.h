// Hooks for tests and scripted runs: counts, failures on demand, the system facts, and an
// in-process start on the headless display.
#pragma once
#include "w16/windows.h"

// Starts w16 in this process on the headless display with a resource script ("" for none) and
// returns the instance handle. Calling it again resets the system first (see W16TestReset).
HINSTANCE W16TestStart(const char* resourceScript);
// Destroys every window, drops queued messages, timers and watches, forgets classes.
void W16TestReset(void);
// A main window for a program that has no shell of its own (tests, tools, benchmarks): a plain
// class with `proc` (DefWindowProc when null), 640 x 480 at 0, 0, titled `title`. 0 on failure.
HWND W16TestMainWindow(HINSTANCE instance, const char* title, WNDPROC proc);

int W16LiveBlocks(void); // global memory blocks allocated and not yet freed
int W16LiveThunks(void); // thunks made and not yet freed

// The next `skip` GlobalAlloc calls succeed, then `count` fail (count < 0: all fail from then).
// W16FailAllocations(0, 0) ends the failures. A call of 0 bytes counts like any other.
void W16FailAllocations(int skip, int count);

// The next `count` closes of a written file (_lclose, and the profile's replacement file) close
// it and then report an error (EIO), as a network file system does when written data did not
// get there. 0 ends it.
void W16FailCloses(int count);

// Fonts made by CreateFontIndirect and not yet deleted (the stock fonts not counted).
int W16LiveGdiObjects(void);

// What GetVersion, GetWinFlags and GetFreeSpace report; W16_VERSION ("3.11": major.minor),
// W16_WINFLAGS and W16_FREESPACE (decimal or 0x hex) in the environment set the same for a whole
// program. A setter wins over the variable. W16ClearFacts drops what the setters (this clock's
// included) set.
void W16SetVersion(DWORD version);
void W16SetWinFlags(DWORD flags);
void W16SetFreeSpace(DWORD bytes);
void W16ClearFacts(void);

// Stops the clock at a local time "YYYY-MM-DD HH:MM:SS", as W16_CLOCK does for a whole program,
// so dated lines come out the same on every run. Null (or a text not of that form) drops it:
// the clock is W16_CLOCK's again, or the real one.
void W16SetClock(const char* text);

// The program's own folder, where bare file names are found after the current folder and
// programs are found first (otherwise the folder of /proc/self/exe; null goes back to that).
void W16SetProgramFolder(const char* path);

// Records the calls that put whole files on the disk (the profile's replace), one line each:
// "make NAME", "write NAME", "sync NAME", "close NAME", "rename FROM TO", "sync folder", NAME
// without its folder. TRUE starts a fresh record, FALSE stops. The text stays good until the
// next call.
void W16RecordFileCalls(BOOL on);
const char* W16RecordedFileCalls(void);
