// KERNEL: global memory, thunks, files, profile, programs, strings, system facts, clock.
#pragma once
#include "w16/kernel/types.h"

// ---- Global memory. Every live block is counted (see W16LiveBlocks).
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_DDESHARE 0x2000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem); // 0 on success, the handle on failure
DWORD GlobalHandle(const void* p); // low word: the handle of the block that holds p; 0 if none
DWORD GlobalSize(HGLOBAL mem);
DWORD GetFreeSpace(UINT flags); // memory available to the process, held to 32 bits

// ---- Instance thunks: the function itself, counted while live.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);

// ---- Files.
#define OFS_MAXPATHNAME 128
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    BYTE reserved[4];
    char szPathName[OFS_MAXPATHNAME]; // the path that was found or made, cut to fit
};
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_CREATE 0x1000
#define OF_EXIST 0x4000

// A bare name (no '/') is searched in the current folder, the program's folder, then its data folder.
HFILE OpenFile(LPCSTR name, OFSTRUCT* of, UINT style);
UINT _lread(HFILE file, void* buffer, UINT count); // bytes read, or (UINT)-1 on error
UINT _lwrite(HFILE file, const void* buffer, UINT count); // count only if all was written, else (UINT)-1
LONG _llseek(HFILE file, LONG offset, int origin); // new position, or -1
HFILE _lclose(HFILE file); // 0, or HFILE_ERROR

// ---- Profile: WIN.INI in ${XDG_CONFIG_HOME:-$HOME/.config}/w16/.
UINT GetProfileInt(LPCSTR section, LPCSTR key, int defaultValue);
int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size);
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);

// ---- Programs: found in the caller's folder, then on PATH; started detached without a shell.
UINT WinExec(LPCSTR commandLine, UINT show);

// ---- Strings.
int lstrlen(LPCSTR s);
LPSTR lstrcpy(LPSTR dest, LPCSTR src);
LPSTR AnsiLower(LPSTR s); // in place: A-Z and the accented capitals of Windows-1252
// The Win16 subset: %d %u %ld %lu %x %X %lx %s %c %% with '-', '0', width and precision.
// Output is cut at 1024 bytes, as the system did.
int wsprintf(LPSTR out, LPCSTR format, ...);

// ---- System facts.
DWORD GetVersion(void); // low byte major, next byte minor: 3.10
#define WF_PMODE 0x0001
#define WF_CPU286 0x0002
#define WF_CPU386 0x0004
#define WF_CPU486 0x0008
#define WF_STANDARD 0x0010
#define WF_ENHANCED 0x0020
#define WF_WLO 0x8000
DWORD GetWinFlags(void);

// ---- Clock, local time: "MM/DD/YY" and "HH:MM:SS" into a buffer of at least 9 bytes.
char* _strdate(char* out);
char* _strtime(char* out);
DWORD GetTickCount(void); // milliseconds since start
