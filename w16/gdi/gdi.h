// GDI: fonts, metrics, device contexts and text output. Text is single bytes: an OEM_CHARSET
// font shows code page 437 glyphs, any other Windows-1252.
#pragma once
#include "w16/kernel/types.h"

// Declares the font and metric records, the flags and the calls through which a program creates a
// font, selects it into a device context and draws text with it. The face name size includes the
// closing zero, which leaves 31 bytes for the name.
#define LF_FACESIZE 32
struct LOGFONT {
    int16_t lfHeight;
    int16_t lfWidth;
    int16_t lfEscapement;
    int16_t lfOrientation;
    int16_t lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};
typedef LOGFONT* LPLOGFONT;

#define ANSI_CHARSET 0
#define OEM_CHARSET 255
#define DEFAULT_PITCH 0x00
#define FIXED_PITCH 0x01
#define VARIABLE_PITCH 0x02
// The family sits in the high four bits and is combined with a pitch: FF_MODERN | FIXED_PITCH is
// 0x31.
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FW_NORMAL 400
#define FW_BOLD 700

// GetTextMetrics copies this out for the selected font. ExtTextOut also uses tmAveCharWidth as the
// advance when it gets no dx.
struct TEXTMETRIC {
    int16_t tmHeight;
    int16_t tmAscent;
    int16_t tmDescent;
    int16_t tmInternalLeading;
    int16_t tmExternalLeading;
    int16_t tmAveCharWidth;
    int16_t tmMaxCharWidth;
    int16_t tmWeight;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
    int16_t tmOverhang;
    int16_t tmDigitizedAspectX;
    int16_t tmDigitizedAspectY;
};

HFONT CreateFontIndirect(const LOGFONT* font); // 0 on failure
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object); // the object it replaces
#define SYSTEM_FONT 13
#define SYSTEM_FIXED_FONT 16
HGDIOBJ GetStockObject(int index);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
#define TRANSPARENT 1
#define OPAQUE 2
int SetBkMode(HDC dc, int mode);
// Separate bits that may be combined; ExtTextOut ignores both when rect is null.
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                const int16_t* dx);
BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count);
