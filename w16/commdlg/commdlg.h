// COMMDLG: the save-file and font dialogs, run by the display driver.
#pragma once
#include "w16/gdi/gdi.h"
#include "w16/kernel/types.h"

#define OFN_OVERWRITEPROMPT 0x00000002L
#define OFN_HIDEREADONLY 0x00000004L
#define OFN_PATHMUSTEXIST 0x00000800L
#define OFN_FILEMUSTEXIST 0x00001000L

struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile; // in: starting name or pattern; out: the chosen path
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    UINT nFileOffset;
    UINT nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
};
BOOL GetSaveFileName(OPENFILENAME* ofn); // 0 when cancelled or failed (a path too long included)
// 0 after a dialog that was cancelled or succeeded; otherwise why it failed.
DWORD CommDlgExtendedError(void);
#define CDERR_INITIALIZATION 0x0002
#define FNERR_BUFFERTOOSMALL 0x3003 // the chosen path does not fit into lpstrFile

#define CF_SCREENFONTS 0x00000001L
#define CF_INITTOLOGFONTSTRUCT 0x00000040L
#define CF_EFFECTS 0x00000100L
#define CF_FIXEDPITCHONLY 0x00004000L

struct CHOOSEFONT {
    DWORD lStructSize;
    HWND hwndOwner;
    HDC hDC;
    LOGFONT* lpLogFont; // edited in place
    int16_t iPointSize;
    DWORD Flags;
    COLORREF rgbColors;
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
    HINSTANCE hInstance;
    LPSTR lpszStyle;
    UINT nFontType;
    int16_t nSizeMin;
    int16_t nSizeMax;
};
BOOL ChooseFont(CHOOSEFONT* cf); // 0 when cancelled

// ---- Find: a modeless dialog. Each Find Next and the dialog's close reach the owner as the
// message RegisterWindowMessage(FINDMSGSTRING) with lParam the record; the program's message
// loop gives the dialog its keys through IsDialogMessage.
#define FINDMSGSTRING "commdlg_FindReplace"
#define FR_DOWN 0x00000001L
#define FR_WHOLEWORD 0x00000002L
#define FR_MATCHCASE 0x00000004L
#define FR_FINDNEXT 0x00000008L
#define FR_DIALOGTERM 0x00000040L
#define FR_NOUPDOWN 0x00000400L
#define FR_NOMATCHCASE 0x00000800L
#define FR_NOWHOLEWORD 0x00001000L
#define FR_HIDEUPDOWN 0x00004000L
#define FR_HIDEMATCHCASE 0x00008000L
#define FR_HIDEWHOLEWORD 0x00010000L
#define FRERR_BUFFERLENGTHZERO 0x4001
// The controls of the Find dialog.
#define FIND_WHAT_EDIT 0x0480
#define FIND_MATCH_CASE 0x0411
#define FIND_UP 0x0420
#define FIND_DOWN 0x0421

struct FINDREPLACE {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    DWORD Flags;
    LPSTR lpstrFindWhat; // in: the starting text; out: what the person asks for, zero-terminated
    LPSTR lpstrReplaceWith;
    UINT wFindWhatLen; // bytes of lpstrFindWhat, its zero included
    UINT wReplaceWithLen;
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
};
// The dialog, shown; 0 when the record is not one (CommDlgExtendedError says why). The record
// must stay where it is until the dialog has said FR_DIALOGTERM.
HWND FindText(FINDREPLACE* fr);
