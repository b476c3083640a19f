// w16demo: a small program on the w16 system layer. A window of coloured text lines in a fixed
// OEM font with scroll bars and keys, a menu with a check mark, a modal dialog with a combo box,
// the save and font dialogs, and an About box with an icon.
#include "w16/app.h"

#include <cstring>

// Shows up to 200 coloured text lines in a scrolling window and lets menu commands add, save and
// restyle them. WinMain fills the font description and the sample lines before it creates the
// window, because WM_CREATE builds the font from that description. Messages go through DemoWndProc
// to Resize, Paint, Scroll and Command, which share the static state below: the lines, the scroll
// position and the window's size in characters. Once the window exists, a change of line count,
// font or window size must be followed by UpdateBars, which keeps the scroll position in range.
#define IDM_ADDLINE 101
#define IDM_SAVEAS 102
#define IDM_EXIT 103
#define IDM_COLOURS 201
#define IDM_NEWCOLOUR 202
#define IDM_FONT 203
#define IDM_ABOUT 301

#define IDC_COLOURLIST 20
#define IDC_ABOUTCOUNT 12

#define DEMO_MAXLINES 200
#define DEMO_COLUMNS 64

// The text is padded with blanks to the full width and closed by a NUL, so Paint can draw up to
// the last column from any offset.
struct DemoLine {
    char text[DEMO_COLUMNS + 1];
    COLORREF colour;
};

static HINSTANCE g_instance;
static HFONT g_font;
static LOGFONT g_logFont;
static DemoLine g_lines[DEMO_MAXLINES];
static int g_lineCount;
// Top and left are the first line and column shown; rows and columns are the whole cells that fit.
// The cell size starts above zero because Resize divides by it, even when no font could be made.
static int g_top, g_left, g_rows, g_cols, g_charWidth = 8, g_lineHeight = 12;
static BOOL g_colours = TRUE;
static int g_newColour = 1;

// The colour dialog uses one index for both tables, so the names must stay in the same order; the
// 5 in AddLine and in the dialog is their length.
static const COLORREF kPalette[] = {RGB(0, 0, 0), RGB(0, 0, 255), RGB(255, 0, 0), RGB(0, 128, 0),
                                    RGB(128, 0, 128)};
static const char* const kColourNames[] = {"Black", "Blue", "Red", "Green", "Purple"};

// A full table drops the line without a message. A null window is for lines added before there is
// one, when nothing can be repainted.
static void AddLine(HWND window, const char* text, int colour) {
    if (g_lineCount >= DEMO_MAXLINES) return;
    DemoLine* line = &g_lines[g_lineCount++];
    std::memset(line->text, ' ', DEMO_COLUMNS);
    int length = lstrlen(text);
    std::memcpy(line->text, text, (size_t)(length < DEMO_COLUMNS ? length : DEMO_COLUMNS));
    line->text[DEMO_COLUMNS] = 0;
    line->colour = kPalette[colour % 5];
    if (window) InvalidateRect(window, NULL, TRUE);
}

static void UpdateBars(HWND window) {
    // 30 lines in 20 rows give a range of 0 to 10, so a top of 15 is pulled back to 10; when
    // everything fits the range is 0 to 0.
    int maxTop = g_lineCount - g_rows > 0 ? g_lineCount - g_rows : 0;
    int maxLeft = DEMO_COLUMNS - g_cols > 0 ? DEMO_COLUMNS - g_cols : 0;
    if (g_top > maxTop) g_top = maxTop;
    if (g_left > maxLeft) g_left = maxLeft;
    SetScrollRange(window, SB_VERT, 0, maxTop, TRUE);
    SetScrollPos(window, SB_VERT, g_top, TRUE);
    SetScrollRange(window, SB_HORZ, 0, maxLeft, TRUE);
    SetScrollPos(window, SB_HORZ, g_left, TRUE);
}

static void MakeFont(HWND window) {
    HFONT font = CreateFontIndirect(&g_logFont);
    // The old font and its measures stay in use when the new one cannot be made.
    if (!font) return;
    HDC dc = GetDC(window);
    SelectObject(dc, font);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    ReleaseDC(window, dc);
    if (g_font) DeleteObject(g_font);
    g_font = font;
    // At least 1, since Resize divides by both measures.
    g_charWidth = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 1;
    g_lineHeight = tm.tmHeight + tm.tmExternalLeading > 0 ? tm.tmHeight + tm.tmExternalLeading : 1;
}

static void Resize(HWND window, int width, int height) {
    g_rows = height / g_lineHeight;
    g_cols = width / g_charWidth;
    UpdateBars(window);
    InvalidateRect(window, NULL, TRUE);
}

static void Paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    HGDIOBJ old = SelectObject(dc, g_font);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetBkMode(dc, OPAQUE);
    // The test is <= so that a partly visible last line is drawn too: 250 pixels at 12 a line are
    // 20 rows, and the 21st line starts in the other 10.
    for (int i = g_top; i < g_lineCount && i - g_top <= g_rows; i++) {
        SetTextColor(dc, g_colours ? g_lines[i].colour : GetSysColor(COLOR_WINDOWTEXT));
        ExtTextOut(dc, 0, (i - g_top) * g_lineHeight, 0, NULL, g_lines[i].text + g_left,
                   (UINT)(DEMO_COLUMNS - g_left), NULL);
    }
    // The previous font goes back before EndPaint, so g_font is not left selected in the context.
    SelectObject(dc, old);
    EndPaint(window, &ps);
}

static void Scroll(HWND window, int bar, int code, int thumb) {
    int* pos = bar == SB_VERT ? &g_top : &g_left;
    int page = bar == SB_VERT ? g_rows : g_cols;
    int limit = bar == SB_VERT ? g_lineCount - g_rows : DEMO_COLUMNS - g_cols;
    switch (code) {
    case SB_LINEUP:
        *pos -= 1;
        break;
    case SB_LINEDOWN:
        *pos += 1;
        break;
    case SB_PAGEUP:
        *pos -= page;
        break;
    case SB_PAGEDOWN:
        *pos += page;
        break;
    case SB_THUMBPOSITION:
        *pos = thumb;
        break;
    case SB_TOP:
        *pos = 0;
        break;
    case SB_BOTTOM:
        *pos = limit;
        break;
    default:
        return;
    }
    // The lower clamp comes last because limit is negative when everything fits: 30 lines in 40
    // rows give -10, and a position of 1 becomes -10 and then 0.
    if (*pos > limit) *pos = limit;
    if (*pos < 0) *pos = 0;
    SetScrollPos(window, bar, *pos, TRUE);
    InvalidateRect(window, NULL, TRUE);
}

static void SaveAs(HWND window) {
    // The starting pattern, and the buffer that the chosen path replaces; a path of more than 127
    // characters makes GetSaveFileName fail.
    char path[128] = "*.txt";
    OPENFILENAME ofn;
    std::memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = window;
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrTitle = "Save the Lines";
    ofn.Flags = OFN_PATHMUSTEXIST;
    ofn.lpstrDefExt = "txt";
    if (!GetSaveFileName(&ofn)) return;
    OFSTRUCT of;
    HFILE file = OpenFile(path, &of, OF_CREATE | OF_WRITE);
    if (file == HFILE_ERROR) {
        MessageBox(window, "The file cannot be written.", "w16demo", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    for (int i = 0; i < g_lineCount; i++) {
        int length = DEMO_COLUMNS;
        // The padding of AddLine is not written, so blanks that ended the original text are lost
        // too.
        while (length > 0 && g_lines[i].text[length - 1] == ' ')
            length--;
        _lwrite(file, g_lines[i].text, (UINT)length);
        _lwrite(file, "\r\n", 2);
    }
    _lclose(file);
}

static void ChooseLogFont(HWND window) {
    CHOOSEFONT cf;
    std::memset(&cf, 0, sizeof cf);
    cf.lStructSize = sizeof cf;
    cf.hwndOwner = window;
    cf.lpLogFont = &g_logFont;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_FIXEDPITCHONLY;
    // A cancelled dialog leaves g_logFont as it was, since ChooseFont writes it only on success.
    if (!ChooseFont(&cf)) return;
    MakeFont(window);
    RECT client;
    GetClientRect(window, &client);
    // A new font changes the cell size but not the window, so no WM_SIZE would update the rows and
    // columns.
    Resize(window, client.right, client.bottom);
}

static BOOL ColourDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        for (int i = 0; i < 5; i++)
            SendDlgItemMessage(dialog, IDC_COLOURLIST, CB_ADDSTRING, 0, (LPARAM)kColourNames[i]);
        SendDlgItemMessage(dialog, IDC_COLOURLIST, CB_SETCURSEL, (WPARAM)g_newColour, 0);
        return TRUE;
    case WM_COMMAND:
        if (wParam == IDOK) {
            LRESULT pick = SendDlgItemMessage(dialog, IDC_COLOURLIST, CB_GETCURSEL, 0, 0);
            // The list index is taken as the palette index, so the combo box must keep the order
            // of insertion. A negative result means no selection and keeps the old colour.
            if (pick >= 0) g_newColour = (int)pick;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (wParam == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

static BOOL AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    char format[64], text[96];
    switch (message) {
    case WM_INITDIALOG:
        LoadString(g_instance, 2, format, sizeof format);
        wsprintf(text, format, g_lineCount);
        SetDlgItemText(dialog, IDC_ABOUTCOUNT, text);
        return TRUE;
    case WM_COMMAND:
        if (wParam == IDOK || wParam == IDCANCEL) {
            EndDialog(dialog, (int)wParam);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

static void Command(HWND window, UINT id) {
    char format[64], text[96];
    switch (id) {
    case IDM_ADDLINE:
        LoadString(g_instance, 1, format, sizeof format);
        wsprintf(text, format, g_lineCount + 1);
        AddLine(window, text, g_newColour);
        // Called after AddLine, so that the range counts the new line.
        UpdateBars(window);
        break;
    case IDM_SAVEAS:
        SaveAs(window);
        break;
    case IDM_EXIT:
        // Posted rather than sent, so the window closes after this command has returned.
        PostMessage(window, WM_CLOSE, 0, 0);
        break;
    case IDM_COLOURS:
        g_colours = !g_colours;
        CheckMenuItem(GetMenu(window), IDM_COLOURS, g_colours ? MF_CHECKED : MF_UNCHECKED);
        InvalidateRect(window, NULL, TRUE);
        break;
    case IDM_NEWCOLOUR: {
        FARPROC proc = MakeProcInstance((FARPROC)ColourDlgProc, g_instance);
        DialogBox(g_instance, "ColourPick", window, (DLGPROC)proc);
        FreeProcInstance(proc);
        break;
    }
    case IDM_FONT:
        ChooseLogFont(window);
        break;
    case IDM_ABOUT: {
        FARPROC proc = MakeProcInstance((FARPROC)AboutDlgProc, g_instance);
        DialogBox(g_instance, MAKEINTRESOURCE(100), window, (DLGPROC)proc);
        FreeProcInstance(proc);
        break;
    }
    }
}

static LRESULT DemoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        MakeFont(window);
        return 0;
    case WM_SIZE:
        Resize(window, LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PAINT:
        Paint(window);
        return 0;
    case WM_VSCROLL:
        // The scroll code is in wParam and the thumb position in the low word of lParam.
        Scroll(window, SB_VERT, wParam, LOWORD(lParam));
        return 0;
    case WM_HSCROLL:
        Scroll(window, SB_HORZ, wParam, LOWORD(lParam));
        return 0;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_UP:
            Scroll(window, SB_VERT, SB_LINEUP, 0);
            break;
        case VK_DOWN:
            Scroll(window, SB_VERT, SB_LINEDOWN, 0);
            break;
        case VK_PRIOR:
            Scroll(window, SB_VERT, SB_PAGEUP, 0);
            break;
        case VK_NEXT:
            Scroll(window, SB_VERT, SB_PAGEDOWN, 0);
            break;
        case VK_HOME:
            Scroll(window, SB_VERT, SB_TOP, 0);
            break;
        case VK_END:
            Scroll(window, SB_VERT, SB_BOTTOM, 0);
            break;
        case VK_LEFT:
            Scroll(window, SB_HORZ, SB_LINEUP, 0);
            break;
        case VK_RIGHT:
            Scroll(window, SB_HORZ, SB_LINEDOWN, 0);
            break;
        }
        return 0;
    case WM_COMMAND:
        Command(window, wParam);
        return 0;
    case WM_DESTROY:
        if (g_font) DeleteObject(g_font);
        g_font = 0;
        // Ends the loop in WinMain: GetMessage returns 0 for the quit message, whose wParam is
        // this 0.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
    g_instance = instance;
    // The class is registered by the first instance only; a later one uses it as it stands.
    if (!previous) {
        WNDCLASS wc;
        std::memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = DemoWndProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIcon(instance, MAKEINTRESOURCE(400));
        wc.hCursor = LoadCursor(0, IDC_ARROW);
        // A system colour used as a brush is passed plus 1, so that colour 0 is not taken for no
        // brush.
        wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        wc.lpszMenuName = MAKEINTRESOURCE(300);
        wc.lpszClassName = "W16DemoClass";
        if (!RegisterClass(&wc)) return 0;
    }
    std::memset(&g_logFont, 0, sizeof g_logFont);
    g_logFont.lfHeight = 12;
    g_logFont.lfCharSet = OEM_CHARSET;
    g_logFont.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;

    static const char* const kSamples[] = {
        "w16 demonstration: coloured lines in a fixed OEM font",
        "Shades \xB0\xB1\xB2\xDB and a box \xDA\xC4\xC4\xBF \xC0\xC4\xC4\xD9 from code page 437",
        "Use the scroll bars, the arrow keys, Page Up and Page Down",
    };
    for (int i = 0; i < 3; i++)
        AddLine(0, kSamples[i], i + 1);
    char text[64];
    for (int i = 4; i <= 30; i++) {
        wsprintf(text, "Line %d of the demonstration", i);
        AddLine(0, text, i);
    }

    HWND window = CreateWindow("W16DemoClass", "w16demo", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                               CW_USEDEFAULT, 0, 0, 0, 0, instance, NULL);
    if (!window) return 0;
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return (int)msg.wParam;
}
