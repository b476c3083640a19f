// GDI: fonts, device contexts, text output, system colours, and the paint cycle of windows.
#include "w16/testing.h"
#include "w16/user/core.h"

#include <algorithm>
#include <cstring>

using namespace w16;

namespace {

// Keeps fonts and device contexts in tables keyed by handle, tracks which part of a window needs
// painting, and passes text to the display driver. InvalidateRect grows a window's update
// rectangle and UpdateWindow sends WM_PAINT; the handler takes the rectangle with BeginPaint,
// draws, and finishes with EndPaint. BeginPaint and GetDC both open a context through NewDc, and
// DropDc closes it, which pairs the driver's BeginDraw with EndDraw. The drawing calls look the
// context up by handle, so a released one is refused.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Disjoint inputs would give a negative size: spans 0 to 10 and 20 to 30 yield left 20 and
    // right 10. Raising right to 20 makes the result plainly empty.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

RECT ClientOf(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

// The pointer leads into Sys().dcs and is dead once DropDc erases the entry.
DeviceContext* DcOf(HDC dc) {
    auto it = Sys().dcs.find(dc);
    return it == Sys().dcs.end() ? nullptr : &it->second;
}

HDC NewDc(HWND hwnd, bool paint, const RECT& clip) {
    if (!Running()) return 0;
    HDC h = NewHandle();
    if (!h) return 0;
    DeviceContext dc;
    dc.hwnd = hwnd;
    dc.font = StockFont(SYSTEM_FONT);
    dc.paint = paint;
    dc.clip = clip;
    Sys().dcs[h] = dc;
    if (hwnd) Drv().BeginDraw(hwnd);
    return h;
}

void DropDc(HDC h) {
    DeviceContext* dc = DcOf(h);
    if (!dc) return;
    // Copied out first, because the erase destroys the entry dc points to. If the window has gone
    // in the meantime, the driver gets no EndDraw.
    HWND hwnd = dc->hwnd;
    Sys().dcs.erase(h);
    if (Find(hwnd)) Drv().EndDraw(hwnd);
}

// DeleteObject does not check whether a font is selected, so the context's font may be gone; the
// system font then stands in.
const Font& DcFont(const DeviceContext& dc) {
    const Font* f = FontOf(dc.font);
    return f ? *f : *FontOf(StockFont(SYSTEM_FONT));
}

} // namespace

namespace w16 {

HFONT StockFont(int index) {
    System& s = Sys();
    int slot = index == SYSTEM_FIXED_FONT ? 1 : 0;
    // The remembered handle counts only while its font is still in the table; otherwise the font
    // is built again.
    if (s.stockFonts[slot] && s.fonts.count(s.stockFonts[slot])) return s.stockFonts[slot];
    Font f;
    f.stock = true;
    f.logFont.lfHeight = 16;
    f.logFont.lfWeight = FW_NORMAL;
    f.logFont.lfCharSet = ANSI_CHARSET;
    f.logFont.lfPitchAndFamily = slot ? (FIXED_PITCH | FF_MODERN) : (VARIABLE_PITCH | FF_SWISS);
    std::strcpy(f.logFont.lfFaceName, slot ? "Fixedsys" : "System");
    // Without a running system or a successful measurement, fixed metrics of 16 by 8 keep text
    // layout from working with zero sizes.
    if (!Running() || !Drv().MeasureFont(f.logFont, f.metrics)) {
        f.metrics = TEXTMETRIC{};
        f.metrics.tmHeight = 16;
        f.metrics.tmAveCharWidth = 8;
        f.metrics.tmMaxCharWidth = 8;
    }
    HFONT h = NewHandle();
    s.fonts[h] = f;
    s.stockFonts[slot] = h;
    return h;
}

const Font* FontOf(HFONT font) {
    auto it = Sys().fonts.find(font);
    return it == Sys().fonts.end() ? nullptr : &it->second;
}

RECT EraseArea(HWND hwnd, HDC dc) {
    RECT client = ClientOf(hwnd);
    DeviceContext* d = DcOf(dc);
    // The clip of a context that belongs to another window means nothing here, so the whole client
    // area is used.
    return d && d->hwnd == hwnd ? Intersect(d->clip, client) : client;
}

// Brush 6 maps to index 5, the window colour, 0x00FFFFFF. any is needed because a return of 0 is
// also black.
COLORREF BrushColour(HBRUSH brush, bool& any) {
    // Brushes are the system colour brushes: COLOR_x + 1.
    any = brush >= 1 && brush <= 21;
    return any ? GetSysColor(brush - 1) : 0;
}

} // namespace w16

// ---- Painting.

void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    Window* w = Find(hwnd);
    if (!w) return;
    RECT client = ClientRect(*w); // the log calls this for every character it stores
    RECT r = rect ? Intersect(*rect, client) : client;
    if (Empty(r)) {
        if (!rect && Empty(client)) {
            // A window without a client area still gets its WM_PAINT.
            w->invalid = true;
            w->erase = w->erase || erase;
        }
        return;
    }
    if (w->invalid) {
        // The update area is one bounding rectangle: adding (20,20,30,30) to (0,0,10,10) gives
        // (0,0,30,30), including the untouched corners.
        w->update = RECT{std::min(w->update.left, r.left), std::min(w->update.top, r.top),
                         std::max(w->update.right, r.right), std::max(w->update.bottom, r.bottom)};
    } else {
        w->update = r;
    }
    w->invalid = true;
    // Once a call has asked for erasing, the request stays until BeginPaint or ValidateRect clears
    // it.
    w->erase = w->erase || erase;
}

void ValidateRect(HWND hwnd, const RECT* rect) {
    Window* w = Find(hwnd);
    if (!w || !w->invalid) return;
    if (rect) {
        RECT u = w->update;
        // A single rectangle cannot have a piece cut out of it, so a partial validation changes
        // nothing. A null rect validates everything.
        bool covers = rect->left <= u.left && rect->top <= u.top && rect->right >= u.right &&
                      rect->bottom >= u.bottom;
        if (!covers) return;
    }
    w->invalid = false;
    w->erase = false;
    w->update = RECT{};
}

void UpdateWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    // A hidden window keeps its update rectangle, so the paint is still due later.
    if (w && w->invalid && IsWindowVisible(hwnd)) SendMessage(hwnd, WM_PAINT, 0, 0);
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    // The state is taken and cleared before WM_ERASEBKGND goes out, so an InvalidateRect made by a
    // handler counts towards the next paint instead of being wiped. w is not used after the send,
    // since the handler may destroy the window.
    RECT area = w->invalid ? w->update : RECT{};
    bool erase = w->erase;
    w->invalid = false;
    w->erase = false;
    w->update = RECT{};
    HDC dc = NewDc(hwnd, true, Intersect(area, ClientOf(hwnd)));
    bool erased = false;
    if (erase && dc) erased = SendMessage(hwnd, WM_ERASEBKGND, dc, 0) != 0;
    if (ps) {
        std::memset(ps, 0, sizeof *ps);
        ps->hdc = dc;
        // Tells the program that it must erase the background itself, because the message handler
        // did not.
        ps->fErase = erase && !erased;
        ps->rcPaint = area;
    }
    return dc;
}

void EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (ps) DropDc(ps->hdc);
}

HDC GetDC(HWND hwnd) {
    if (hwnd && !Find(hwnd)) return 0;
    // Window 0 gives a context with an empty clip: it can select fonts and read metrics, but text
    // output draws nothing.
    return NewDc(hwnd, false, hwnd ? ClientOf(hwnd) : RECT{});
}

int ReleaseDC(HWND, HDC dc) {
    // A context from BeginPaint is refused here; EndPaint is what closes it.
    if (!DcOf(dc) || DcOf(dc)->paint) return 0;
    DropDc(dc);
    return 1;
}

// ---- Fonts and objects.

HFONT CreateFontIndirect(const LOGFONT* font) {
    if (!Running() || !font) return 0;
    Font f;
    f.logFont = *font;
    // The caller's name may fill the whole array, so the last byte is forced to zero before the
    // driver reads it.
    f.logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    if (!Drv().MeasureFont(f.logFont, f.metrics)) return 0;
    HFONT h = NewHandle();
    if (!h) return 0;
    Sys().fonts[h] = f;
    return h;
}

BOOL DeleteObject(HGDIOBJ object) {
    auto it = Sys().fonts.find(object);
    if (it == Sys().fonts.end()) return FALSE;
    // Stock fonts are shared, so deleting one reports success but leaves it in place.
    if (it->second.stock) return TRUE;
    Sys().fonts.erase(it);
    return TRUE;
}

int W16LiveGdiObjects(void) {
    int live = 0;
    for (const auto& [handle, font] : Sys().fonts)
        if (!font.stock) live++;
    return live;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DeviceContext* d = DcOf(dc);
    if (!d || !object || !FontOf(object)) return 0;
    HGDIOBJ old = d->font;
    d->font = object;
    return old;
}

HGDIOBJ GetStockObject(int index) {
    if (!Running() || (index != SYSTEM_FONT && index != SYSTEM_FIXED_FONT)) return 0;
    return StockFont(index);
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm) {
    DeviceContext* d = DcOf(dc);
    if (!d || !tm) return FALSE;
    *tm = DcFont(*d).metrics;
    return TRUE;
}

namespace {
// The member pointer selects which colour to swap. Only the low 24 bits are kept, and the old
// value goes back so that the caller can restore it.
COLORREF SwapColour(HDC dc, COLORREF DeviceContext::*field, COLORREF colour) {
    DeviceContext* d = DcOf(dc);
    if (!d) return 0;
    COLORREF old = d->*field;
    d->*field = colour & 0x00FFFFFF;
    return old;
}
} // namespace

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    return SwapColour(dc, &DeviceContext::text, colour);
}
COLORREF SetBkColor(HDC dc, COLORREF colour) {
    return SwapColour(dc, &DeviceContext::background, colour);
}

int SetBkMode(HDC dc, int mode) {
    DeviceContext* d = DcOf(dc);
    // Both valid modes are nonzero, so 0 is a clear sign of failure.
    if (!d || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    int old = d->mode;
    d->mode = mode;
    return old;
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                const int16_t* dx) {
    DeviceContext* d = DcOf(dc);
    if (!d || (!text && count)) return FALSE;
    if (!d->hwnd || !Find(d->hwnd)) return TRUE; // nothing to draw on
    const Font& f = DcFont(*d);
    TextRun run;
    run.x = x;
    run.y = y;
    // text can be null only when count is 0, as checked above. count alone sets the length, so the
    // text needs no closing zero.
    run.bytes.assign(text ? text : "", count);
    run.advance.resize(count);
    // Without dx the advance is the average width for each byte: three bytes at width 8 give 8, 8,
    // 8.
    for (UINT i = 0; i < count; i++)
        run.advance[i] = dx ? dx[i] : f.metrics.tmAveCharWidth;
    run.font = f.logFont;
    run.metrics = f.metrics;
    run.foreground = d->text;
    run.background = d->background;
    run.opaque = d->mode == OPAQUE;
    // The client area is read again because the window may have shrunk since the context was
    // opened.
    RECT clip = Intersect(d->clip, ClientOf(d->hwnd));
    if (rect && (options & ETO_CLIPPED)) clip = Intersect(clip, *rect);
    if (rect && (options & ETO_OPAQUE)) {
        run.opaqueRect = true;
        run.rect = *rect;
    }
    run.clip = clip;
    Drv().DrawText(d->hwnd, run);
    return TRUE;
}

BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count) {
    // Cast to UINT, a negative count would become a huge length.
    if (count < 0) return FALSE;
    return ExtTextOut(dc, x, y, 0, nullptr, text, (UINT)count, nullptr);
}

DWORD GetSysColor(int index) {
    // Values are 0x00BBGGRR, so 0x00800000 is dark blue, not dark red. BrushColour accepts brushes
    // 1 to 21 to match these 21 entries.
    static const COLORREF kColours[] = {
        0x00C0C0C0, // 0 scroll bar
        0x00808000, // 1 background
        0x00800000, // 2 active caption
        0x00FFFFFF, // 3 inactive caption
        0x00C0C0C0, // 4 menu
        0x00FFFFFF, // 5 window
        0x00000000, // 6 window frame
        0x00000000, // 7 menu text
        0x00000000, // 8 window text
        0x00FFFFFF, // 9 caption text
        0x00C0C0C0, // 10 active border
        0x00C0C0C0, // 11 inactive border
        0x00FFFFFF, // 12 app workspace
        0x00800000, // 13 highlight
        0x00FFFFFF, // 14 highlight text
        0x00C0C0C0, // 15 button face
        0x00808080, // 16 button shadow
        0x00808080, // 17 gray text
        0x00000000, // 18 button text
        0x00000000, // 19 inactive caption text
        0x00FFFFFF, // 20 button highlight
    };
    if (index < 0 || index >= (int)(sizeof kColours / sizeof kColours[0])) return 0;
    return kColours[index];
}
