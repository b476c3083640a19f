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
