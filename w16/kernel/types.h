// Basic Win16 types. Handles are 16-bit, WPARAM 16-bit; LPARAM/LRESULT hold every 32-bit value
// and are pointer-sized, so that a native pointer (a text, a buffer, a record) crosses lParam.
#pragma once
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t UINT;
typedef int BOOL;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef BYTE* LPBYTE;

typedef WORD HANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HWND;
typedef HANDLE HMENU;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;
typedef HANDLE HBRUSH;
typedef HANDLE HFONT;
typedef HANDLE HGDIOBJ;
typedef HANDLE HDC;
typedef int16_t HFILE;
typedef WORD ATOM;

typedef WORD WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef DWORD COLORREF;

// Generic callback pointer; thunks hand the function itself back.
typedef void (*FARPROC)();
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT, DWORD);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define HFILE_ERROR ((HFILE)-1)

#define LOWORD(l) ((WORD)((DWORD)(l)&0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD)(l) >> 16) & 0xFFFF))
#define LOBYTE(w) ((BYTE)((w)&0xFF))
#define HIBYTE(w) ((BYTE)(((WORD)(w) >> 8) & 0xFF))
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define MAKELPARAM(lo, hi) MAKELONG(lo, hi)
#define RGB(r, g, b)                                                                               \
    ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

// A resource named by number rather than by text.
#define MAKEINTRESOURCE(i) ((LPCSTR)(uintptr_t)((WORD)(i)))
#define IS_INTRESOURCE(p) (((uintptr_t)(p)) >> 16 == 0)

struct RECT {
    int16_t left, top, right, bottom;
};
typedef RECT* LPRECT;
struct POINT {
    int16_t x, y;
};
