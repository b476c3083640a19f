// KERNEL: global memory, thunks, files, profile, programs, strings, system facts, clock.
#pragma once
#include "w16/kernel/types.h"

// ---- Global memory. Every live block is counted (see W16LiveBlocks). Handles are never 0;
// blocks are always zero-filled and never move, so a locked pointer stays good until the free.
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_DDESHARE 0x2000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes); // 0 when out of memory or for 0 bytes
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);  // non-zero while locks remain
HGLOBAL GlobalFree(HGLOBAL mem); // 0 on success, the handle on failure (bad or freed handle)
// Low word: the handle of the block that holds p (anywhere inside it); 0 if none.
DWORD GlobalHandle(const void* p);
DWORD GlobalSize(HGLOBAL mem);
// Memory available (MemAvailable of /proc/meminfo), held to 32 bits: 0xFFFFFFFF when larger.
DWORD GetFreeSpace(UINT flags);

// ---- Instance thunks: the function itself, counted while live (see W16LiveThunks). Freeing
// one that was never made changes nothing.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);

// ---- Files. HFILE values are small positive numbers; -1 (HFILE_ERROR) is failure.
#define OFS_MAXPATHNAME 128
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode; // on failure, the DOS error: 2 not found, 3 bad path, 4 no handles, 5 denied
    BYTE reserved[4];
    char szPathName[OFS_MAXPATHNAME]; // the path that was found or made, cut to fit
};
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_CREATE 0x1000
#define OF_EXIST 0x4000

// A bare name (no '/') is searched in the current folder, the program's folder, then its data
// folder (<program folder>/../share/w16); with OF_CREATE it is made in the current folder.
// OF_CREATE makes or truncates (mode 0666 less the umask) and opens for writing too. OF_EXIST
// only tells whether the file can be opened: the result is not an open file. The path that was
// used goes to szPathName. Names of any length open; szPathName is cut to fit. No open ever
// waits: only a file or a character device (/dev/null, a terminal) is opened, and a named pipe,
// a socket, a block device or a folder is refused (nErrCode 5), with the reason in words.
HFILE OpenFile(LPCSTR name, OFSTRUCT* of, UINT style);
UINT _lread(HFILE file, void* buffer, UINT count); // bytes read (fewer at the end), or (UINT)-1
// Writes everything (nothing is buffered here) and returns count, or (UINT)-1 on any failure or
// short write, such as a full disk. A count of 0 sets the file's size to the current position.
UINT _lwrite(HFILE file, const void* buffer, UINT count);
// Origin 0 from the start, 1 from here, 2 from the end; the new position, or -1 (also for a
// position past 2 GiB, which a LONG cannot hold).
LONG _llseek(HFILE file, LONG offset, int origin);
// The same with 64-bit offsets, for files of any size.
int64_t _llseek64(HFILE file, int64_t offset, int origin);
// 0, or HFILE_ERROR when the system reports an error at the close (a network file system may
// report a failed write only then); the handle is gone either way.
HFILE _lclose(HFILE file);
// Why the last file call of this thread that failed did so, in the system's words ("No space
// left on device", "Is a directory"); "" before any failure. Good until the next failure.
LPCSTR W16FileErrorText(void);

// ---- Profile: WIN.INI in ${XDG_CONFIG_HOME:-$HOME/.config}/w16/ (made with mode 0700 at the
// first write). Sections and keys are case-insensitive; a call sees what another process wrote
// before it (the file is read again when it changed). A write keeps comments, blank lines,
// order, unknown lines and the file's line ends (LF or CR LF), holds the profile's lock so that
// two programs writing at once lose neither change, and replaces the file in one rename after
// its data is on the disk, so it is never left torn; a WIN.INI that is a symbolic link stays one
// and its target is replaced.
// The leading signed number of the value, to 16 bits ("-4" gives 0xFFFC); 0 when the value does
// not start with one; the default when the key is missing.
UINT GetProfileInt(LPCSTR section, LPCSTR key, int defaultValue);
// Copies at most size - 1 characters and a zero; returns the count. A null key lists the
// section's keys, each followed by a zero, with one more zero at the end.
int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size);
// A null value deletes the key, a null key the whole section. FALSE when the file cannot be
// written or the text would break its lines (a line end in any part, '=' in a key, ']' in a
// section).
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);
// A group of writes that lands whole or not at all (a w16 extension): after the begin,
// WriteProfileString only checks its texts and holds the change, which this program's reads
// already see; the end applies every held change in order to the file as it then stands, in one
// replace. FALSE from the end: none of them was written (a full disk, an unreadable file, a
// writer that kept the lock for seconds). Groups nest; the outermost end writes.
void W16BeginProfileGroup(void);
BOOL W16EndProfileGroup(void);
// Another file as the profile, for this program and the programs it starts (a w16 extension:
// the variable W16_PROFILE, a whole path, chooses it the same way). A relative path is taken
// from the current folder. FALSE for an empty path.
BOOL W16SetProfileFile(LPCSTR path);

// ---- Programs. The first blank-separated word names the program, with or without ".exe" and
// in any case; it is found in the caller's own folder, then in the absolute folders on PATH,
// never in the current folder (a name with a '/' is looked for in its own folder only). It is
// started detached, without a shell, stdin from /dev/null, the other words as its arguments and
// W16_SHOW=<show> in its environment. Result 33 started, 2 not found, 11 cannot be run.
UINT WinExec(LPCSTR commandLine, UINT show);

// ---- Strings.
int lstrlen(LPCSTR s); // 0 for a null pointer
LPSTR lstrcpy(LPSTR dest, LPCSTR src);
LPSTR AnsiLower(LPSTR s); // in place: A-Z and the accented capitals of Windows-1252
// The Win16 subset: %d %i %u %x %X %ld %li %lu %lx %lX %s %c %% with the flags '-' and '0',
// width and precision (for %s the most characters shown, for numbers the fewest digits). As on
// the 16-bit system, %d and %i show their argument as a signed 16-bit number and %u %x %X as an
// unsigned one; the 'l' forms take 32 bits. %s of a null pointer shows "(null)"; anything else
// after '%' is shown as written. Output is cut at 1024 bytes, the zero included: never more is
// written. Returns the characters written, the zero not counted.
int wsprintf(LPSTR out, LPCSTR format, ...);

// ---- System facts.
DWORD GetVersion(void); // low byte major, next byte minor: by default 0x0A03, 3.10
#define WF_PMODE 0x0001
#define WF_CPU286 0x0002
#define WF_CPU386 0x0004
#define WF_CPU486 0x0008
#define WF_STANDARD 0x0010
#define WF_ENHANCED 0x0020
#define WF_WLO 0x8000
DWORD GetWinFlags(void); // by default WF_PMODE | WF_CPU386 | WF_ENHANCED

// ---- Clock, local time (or the fixed one of W16SetClock/W16_CLOCK): "MM/DD/YY" (year modulo
// 100) and "HH:MM:SS" (24-hour), with leading zeros, into a buffer of at least 9 bytes.
char* _strdate(char* out);
char* _strtime(char* out);
DWORD GetTickCount(void); // milliseconds of a monotonic clock since the system started
