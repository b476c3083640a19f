// The log view: painting, sizing, scrolling, keys and the log font.
#include "log/internal.h"

#include <cstring>

// Paints the stored log lines and turns size, scroll, key and font events into new values in the
// session block, which all of these functions share. Cell sizes come from the font, visible rows
// and columns from dividing the client size by them, and the scroll limits from those counts, so a
// font must be measured before sizes mean anything. Scrolling stores a position and invalidates
// the window; the next paint reads it back through the two clamping helpers. Keys take the same
// path, being sent on as scroll messages.
int LogShownLine(void) {
    if (Session->firstLine < 0) return 0;
    if (Session->firstLine > Session->currentLine) return Session->currentLine;
    return Session->firstLine;
}

// Only the lower end is bounded here; the paint copes with a column past the text by drawing zero
// characters.
int LogShownColumn(void) {
    return Session->firstColumn < 0 ? 0 : Session->firstColumn;
}

void LogSetVerticalBar(HWND window) {
    SetScrollRange(window, SB_VERT, 0, Session->currentLine - Session->visibleRows, TRUE);
    SetScrollPos(window, SB_VERT, Session->firstLine, FALSE);
}

int LogPaint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (Session == 0) {
        EndPaint(window, &ps);
        return 1;
    }
    HGDIOBJ previous = SelectObject(dc, Session->font);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetBkMode(dc, OPAQUE);

    RECT client;
    GetClientRect(window, &client);
    int first = LogShownLine();
    int column = LogShownColumn();
    int count = column < LOG_COLUMNS ? LOG_COLUMNS - column : 0;
    // Without prefixes, selection or highlights every line is drawn straight from its text.
    int width = LogShownWidth();
    int plain = width == LOG_COLUMNS && !Session->selected && !LogHighlighting();
    int selectFirst =
        Session->anchorLine < Session->caretLine ? Session->anchorLine : Session->caretLine;
    int selectLast =
        Session->anchorLine < Session->caretLine ? Session->caretLine : Session->anchorLine;
    COLORREF background = GetSysColor(COLOR_WINDOW);
    // While a full log is being saved the current line stands one past the table.
    int last = Session->currentLine < LOG_LINES ? Session->currentLine : LOG_LINES - 1;
    for (int i = first; i <= last; i++) {
        long y = (long)(i - first) * Session->lineHeight;
        if (y >= client.bottom) break; // nothing below the client area shows
        LogLine* line = Session->lines[i];
        if (line == 0) continue; // a current line whose block could not be had yet
        COLORREF colour = line->colour != 0 ? line->colour : Session->defaultColour;
        if (plain) {
            SetTextColor(dc, colour);
            ExtTextOut(dc, 0, (int)y, 0, 0, line->text + column, (UINT)count, 0);
            continue;
        }
        char shown[LOG_SHOWN_MAX];
        int prefix = LogLinePrefix(line, shown);
        int length = i == Session->currentLine ? line->written : line->length;
        if (length < 0 || length > LOG_COLUMNS) length = LOG_COLUMNS;
        memcpy(shown + prefix, line->text, LOG_COLUMNS);
        LogHighlightColour(shown, prefix + length, &colour);
        int total = prefix + LOG_COLUMNS;
        int selected = Session->selected && i >= selectFirst && i <= selectLast;
        if (selected) // the whole row, so that a short line shows as selected too
            while (total < width)
                shown[total++] = ' ';
        SetTextColor(dc, selected ? background : colour);
        SetBkColor(dc, selected ? colour : background);
        if (column < total)
            ExtTextOut(dc, 0, (int)y, 0, 0, shown + column, (UINT)(total - column), 0);
    }
    SetBkColor(dc, background);

    SelectObject(dc, previous);
    EndPaint(window, &ps);
    return 1;
}

// Cells that fit into a size; none while the font is unmeasured.
static int16_t CellsIn(WORD pixels, WORD cell) {
    if (cell == 0) return 0;
    // Part cells are dropped: 470 pixels at 16 per row give 29 rows.
    unsigned cells = pixels / cell;
    return (int16_t)(cells > INT16_MAX ? INT16_MAX : cells);
}

int LogResize(HWND window, WORD width, WORD height) {
    if (Session == 0) return 1;
    Session->clientHeight = height;
    Session->visibleRows = CellsIn(height, Session->lineHeight);
    LogSetVerticalBar(window);
    Session->clientWidth = width;
    Session->visibleColumns = CellsIn(width, Session->charWidth);
    SetScrollRange(window, SB_HORZ, 0, LogShownWidth() - 1, TRUE);
    SetScrollPos(window, SB_HORZ, Session->firstColumn, FALSE);
    InvalidateRect(window, 0, TRUE);
    return 1;
}

// The new position for a scroll code, or 0 for a code that is ignored.
static int ScrollTarget(WORD code, WORD thumb, int position, int page, int bottom, int* target) {
    // The horizontal bar uses these codes too, as its line, page and end codes have the same
    // values. Targets may lie out of range; the callers clamp them.
    switch (code) {
    case SB_LINEUP:
        *target = position - 1;
        return 1;
    case SB_LINEDOWN:
        *target = position + 1;
        return 1;
    case SB_PAGEUP:
        *target = position - page;
        return 1;
    case SB_PAGEDOWN:
        *target = position + page;
        return 1;
    case SB_THUMBPOSITION:
        *target = (int16_t)thumb;
        return 1; // a signed 16-bit position
    case SB_TOP:
        *target = 0;
        return 1;
    case SB_BOTTOM:
        *target = bottom;
        return 1;
    default:
        return 0; // SB_THUMBTRACK, SB_ENDSCROLL and the rest
    }
}

// Below 0 first, then above the limit: a limit below 0 leaves a negative position.
static int16_t ClampScroll(int position, int limit) {
    // With 10 as the current line and 30 visible rows the limit is -20, so a target of -1 becomes
    // 0 and then -20, which LogShownLine turns back into 0.
    if (position < 0) position = 0;
    if (position > limit) position = limit;
    return (int16_t)position;
}

int LogVScroll(HWND window, WORD code, WORD thumb) {
    if (Session == 0) return 0;
    int limit = Session->currentLine - Session->visibleRows;
    int target;
    if (!ScrollTarget(code, thumb, Session->firstLine, Session->visibleRows, limit, &target))
        return 0;
    Session->firstLine = ClampScroll(target, limit);
    SetScrollPos(window, SB_VERT, Session->firstLine, TRUE);
    InvalidateRect(window, 0, TRUE);
    return 1;
}

int LogHScroll(HWND window, WORD code, WORD thumb) {
    if (Session == 0) return 0;
    int limit = LogShownWidth() - 1 - Session->visibleColumns;
    int target;
    if (!ScrollTarget(code, thumb, Session->firstColumn, Session->visibleColumns, limit, &target))
        return 0;
    Session->firstColumn = ClampScroll(target, limit);
    SetScrollPos(window, SB_HORZ, Session->firstColumn, TRUE);
    InvalidateRect(window, 0, TRUE);
    return 1;
}

static const struct {
    WORD key;
    UINT message;
    WORD code;
} ScrollKeys[] = {
    {VK_PRIOR, WM_VSCROLL, SB_PAGEUP},   {VK_NEXT, WM_VSCROLL, SB_PAGEDOWN},
    {VK_END, WM_VSCROLL, SB_BOTTOM},     {VK_HOME, WM_VSCROLL, SB_TOP},
    {VK_LEFT, WM_HSCROLL, SB_LINEUP},    {VK_UP, WM_VSCROLL, SB_LINEUP},
    {VK_RIGHT, WM_HSCROLL, SB_LINEDOWN}, {VK_DOWN, WM_VSCROLL, SB_LINEDOWN},
};

int LogKeyDown(HWND window, WORD key) {
    if (GetKeyState(VK_SHIFT) < 0 && LogSelectKey(window, key)) return 1;
    if (key == VK_ESCAPE) {
        LogSelectNone(window);
        return 1;
    }
    for (const auto& k : ScrollKeys) {
        if (k.key == key) {
            SendMessage(window, k.message, k.code, 0);
            return 1;
        }
    }
    return 0;
}

int LogCreateFont(HWND window) {
    if (Session == 0) return 0;
    HFONT old = Session->font;
    Session->font = CreateFontIndirect(&Session->fontDescription);
    // Zeroed so that a failed measurement leaves cell sizes of 0, which CellsIn accepts without
    // dividing.
    TEXTMETRIC metrics = {};
    HDC dc = GetDC(window);
    HGDIOBJ previous = SelectObject(dc, Session->font);
    GetTextMetrics(dc, &metrics);
    SelectObject(dc, previous); // the DC never keeps a font that is deleted later
    ReleaseDC(window, dc);
    // The old font goes only after the session holds its replacement.
    if (old != 0) DeleteObject(old);
    Session->charWidth = (WORD)metrics.tmAveCharWidth;
    Session->lineHeight = (WORD)(metrics.tmHeight + metrics.tmExternalLeading);
    return 1;
}

int LogChooseFont(HWND window) {
    if (Session == 0) return 0;
    CHOOSEFONT choice = {};
    choice.lStructSize = 46;
    choice.hwndOwner = window;
    choice.hDC = 0;
    // The dialog starts from this description and writes the choice back into it, where
    // LogCreateFont picks it up.
    choice.lpLogFont = &Session->fontDescription;
    choice.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_EFFECTS | CF_FIXEDPITCHONLY;
    choice.rgbColors = Session->defaultColour;
    choice.hInstance = AppInstance;
    if (!ChooseFont(&choice)) return 1;
    Session->defaultColour = choice.rgbColors;
    LogCreateFont(window);
    // The window's size has not changed but its cells have, so the stored size is applied again to
    // recount rows and columns, reset the bars and repaint.
    LogResize(window, Session->clientWidth, Session->clientHeight);
    return 1;
}
