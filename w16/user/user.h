// USER: messages, window classes, windows, menus, dialogs, controls, scroll bars, resources.
#pragma once
#include "w16/kernel/types.h"

// ---- Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
// wParam of the mouse messages: what is held.
#define MK_LBUTTON 0x0001
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
// From here on a number has meaning only together with the class of the receiving window: WM_USER
// + 7 is LB_SETCURSEL for a list box but CB_GETCURSEL for a combo box.
#define WM_USER 0x0400

// Sent by the system layer to a window when a watched descriptor is ready (wParam: the watch id).
#define WM_W16_FDREADY (WM_USER + 0x3F00)

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

#define PM_NOREMOVE 0x0000
// Without this flag PeekMessage leaves the message in the queue, and the next call can find it
// again.
#define PM_REMOVE 0x0001

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// ---- Message filters. A loop of a program's own that takes messages (a modal dialog's, a
// wait inside a callback) hands each one to CallMsgFilter first, with a code that says which loop
// it is; the filter procedures, the newest first, may take the message (a result other than 0),
// and then the loop neither translates nor dispatches it. So a program that keeps modeless
// dialogs hooks them once, and every loop gives them their keys. Only WH_MSGFILTER is kept; one
// program runs on the system, so the task is not looked at.
#define WH_MSGFILTER (-1)
#define MSGF_DIALOGBOX 0 // a modal dialog's loop
#define MSGF_USER 4096   // codes from here on are the program's own loops
typedef DWORD HHOOK;
typedef HANDLE HTASK;
// code below 0: pass it on with CallNextHookEx and take nothing; lParam: the MSG.
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE instance, HTASK task); // 0: refused
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam); // 0 after the last
BOOL CallMsgFilter(MSG* msg, int code); // 1: a filter took the message

// ---- Timers.
UINT SetTimer(HWND hwnd, UINT id, UINT elapseMs, TIMERPROC proc);
// Takes the same window and id pair that the timer was set with.
BOOL KillTimer(HWND hwnd, UINT id);

// ---- Descriptor watches: WM_W16_FDREADY goes to hwnd whenever fd is readable (or closed).
// Result: a watch id above 0, or 0. The fd stays the caller's.
UINT W16WatchFd(HWND hwnd, int fd);
// Takes the id from W16WatchFd, not the descriptor, which the caller still has to close.
void W16UnwatchFd(UINT watchId);

// ---- Window classes.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
ATOM RegisterClass(const WNDCLASS* wc);
BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);
// Negative indexes name the system's own class values, apart from offsets into the extra bytes,
// which start at 0.
#define GCW_HCURSOR (-12)
#define GCW_HICON (-14)
WORD SetClassWord(HWND hwnd, int index, WORD value);
WORD GetClassWord(HWND hwnd, int index);

// ---- Windows.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// Two bits, WS_BORDER and WS_DLGFRAME together. Test with (style & WS_CAPTION) == WS_CAPTION; a
// plain nonzero test is also true for a window with just a border.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// Same bit as WS_GROUP, and WS_MAXIMIZEBOX is the same as WS_TABSTOP. The bits concern boxes on a
// framed window and keyboard order on a dialog's control, so look at the kind of window before
// reading them.
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// The sum of WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX and WS_MAXIMIZEBOX: C0 + 08 +
// 04 + 02 + 01 = CF in the third byte. WS_VISIBLE is not included.
#define WS_OVERLAPPEDWINDOW 0x00CF0000L

// The cast makes this -32768, also after widening to int. A comparison with a bare 0x8000, which
// is 32768, would fail.
#define CW_USEDEFAULT ((int16_t)0x8000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

// The sizes and positions run in the reverse order of CreateWindow's parameters, so fill the
// fields by name. They are 16 bits wide, while CreateWindow takes int.
struct CREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int16_t cy, cx, y, x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
};

HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Owned windows first, then WM_DESTROY to hwnd (its controls still there), then its children.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int show);
void UpdateWindow(HWND hwnd); // sends WM_PAINT at once when something is invalid
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus(void);
HWND GetActiveWindow(void);
// Activates a shown, enabled top-level window or dialog (its remembered focus comes back);
// result: the window active before, or 0 when it was refused.
HWND SetActiveWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);      // hwnd is a child of parent, or of one of its children
void GetWindowRect(HWND hwnd, RECT* rect); // screen coordinates, frame included
void GetClientRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
void SetWindowText(HWND hwnd, LPCSTR text);
int GetWindowText(HWND hwnd, LPSTR out, int size);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LONG GetWindowLong(HWND hwnd, int index);
#define GWL_STYLE (-16)
#define GWW_ID (-12)

// ---- Painting.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[16];
};
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase); // rect null: the whole client area
void ValidateRect(HWND hwnd, const RECT* rect);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);

// ---- Scroll bars.
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_LINEUP 0
#define SB_LINEDOWN 1
#define SB_PAGEUP 2
#define SB_PAGEDOWN 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_BOTTOM 7
#define SB_ENDSCROLL 8
// A range whose minimum equals its maximum hides the bar.
void SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
void GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);

// ---- Keys.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_F1 0x70
#define VK_F3 0x72
int GetKeyState(int key); // below 0 while held

// ---- Menus.
#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define MF_UNCHECKED 0x0000
#define MF_CHECKED 0x0008
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_SEPARATOR 0x0800
#define MF_POPUP 0x0010
HMENU LoadMenu(HINSTANCE instance, LPCSTR name);
HMENU GetMenu(HWND hwnd);
HMENU GetSubMenu(HMENU menu, int position); // 0 when that position holds no popup
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position); // (UINT)-1 for a popup, 0 for a separator
int GetMenuString(HMENU menu, UINT item, LPSTR out, int size, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);  // (UINT)-1 when absent
BOOL CheckMenuItem(HMENU menu, UINT item, UINT check); // result: the previous state, or -1
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
void DrawMenuBar(HWND hwnd);
BOOL DestroyMenu(HMENU menu);

// ---- Dialogs.
#define DS_MODALFRAME 0x80L
#define DS_SETFONT 0x40L
#define DM_GETDEFID (WM_USER + 0)
#define DC_HASDEFID 0x534B
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
HWND CreateDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc);
HWND CreateDialogParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                       LPARAM param);
int DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc);
int DialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
void EndDialog(HWND dialog, int result);
BOOL IsDialogMessage(HWND dialog, MSG* msg);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
void SetDlgItemText(HWND dialog, int id, LPCSTR text);
int GetDlgItemText(HWND dialog, int id, LPSTR out, int size);
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Controls: "static", "button", "combobox", "listbox".
#define SS_LEFT 0x00L
#define SS_CENTER 0x01L
#define SS_RIGHT 0x02L
#define SS_ICON 0x03L
#define SS_BLACKRECT 0x04L
#define SS_NOPREFIX 0x80L
#define BS_PUSHBUTTON 0x00L
#define BS_DEFPUSHBUTTON 0x01L
#define BS_CHECKBOX 0x02L
#define BS_AUTOCHECKBOX 0x03L
#define BS_RADIOBUTTON 0x04L
#define BS_AUTORADIOBUTTON 0x09L
#define BN_CLICKED 0
#define BM_GETCHECK (WM_USER + 0)
#define BM_SETCHECK (WM_USER + 1)
#define BST_UNCHECKED 0
#define BST_CHECKED 1
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// "edit": one line of text that the person types.
#define ES_LEFT 0x0000L
#define ES_AUTOHSCROLL 0x0080L
#define EM_LIMITTEXT (WM_USER + 21) // wParam: the most characters, 0 for the system's limit
#define EN_CHANGE 0x0300
#define CBS_DROPDOWNLIST 0x0003L
#define CBN_SELCHANGE 1
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBN_SELCHANGE 1

#define LB_ADDSTRING (WM_USER + 1)
#define LB_INSERTSTRING (WM_USER + 2)
#define LB_DELETESTRING (WM_USER + 3)
#define LB_RESETCONTENT (WM_USER + 5)
#define LB_SETSEL (WM_USER + 6)
#define LB_SETCURSEL (WM_USER + 7)
#define LB_GETSEL (WM_USER + 8)
#define LB_GETCURSEL (WM_USER + 9)
#define LB_GETTEXT (WM_USER + 10)
#define LB_GETTEXTLEN (WM_USER + 11)
#define LB_GETCOUNT (WM_USER + 12)
#define LB_GETSELCOUNT (WM_USER + 17)
#define LB_GETSELITEMS (WM_USER + 18)
#define LB_GETITEMDATA (WM_USER + 26)
#define LB_SETITEMDATA (WM_USER + 27)
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)

#define CB_GETEDITSEL (WM_USER + 0)
#define CB_ADDSTRING (WM_USER + 3)
#define CB_DELETESTRING (WM_USER + 4)
#define CB_GETCOUNT (WM_USER + 6)
#define CB_GETCURSEL (WM_USER + 7)
#define CB_GETLBTEXT (WM_USER + 8)
#define CB_GETLBTEXTLEN (WM_USER + 9)
#define CB_INSERTSTRING (WM_USER + 10)
#define CB_RESETCONTENT (WM_USER + 11)
#define CB_SETCURSEL (WM_USER + 14)
#define CB_GETITEMDATA (WM_USER + 16)
#define CB_SETITEMDATA (WM_USER + 17)
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)

#define STM_SETICON (WM_USER + 0)

// ---- Resources, from the program's resource script.
#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDC_ARROW MAKEINTRESOURCE(32512)
HICON LoadIcon(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
int LoadString(HINSTANCE instance, UINT id, LPSTR out, int size);

// ---- Message boxes and sound (run by the display driver).
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_YESNO 0x0004
#define MB_ICONHAND 0x0010
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONINFORMATION 0x0040
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
void MessageBeep(UINT type);

// ---- The clipboard. One program opens it at a time; the text goes to the system's clipboard
// (the desktop's, on the Qt display). SetClipboardData takes the block: the system frees it.
// GetClipboardData's block stays the system's, valid until the clipboard is closed.
#define CF_TEXT 1
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard(void);
BOOL EmptyClipboard(void);
HANDLE SetClipboardData(UINT format, HANDLE data); // 0: not open, not text, or no block
HANDLE GetClipboardData(UINT format);              // 0: not open or no text there
BOOL IsClipboardFormatAvailable(UINT format);
// A message number that every program asking for the same name gets (0xC000 to 0xFFFF).
UINT RegisterWindowMessage(LPCSTR name);

// ---- System colours.
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
DWORD GetSysColor(int index);
