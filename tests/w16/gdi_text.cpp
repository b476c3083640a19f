// GDI: fonts and their metrics, device contexts, ExtTextOut cells and colours in the picture,
// code page 437 for OEM fonts.
#include "user_fixture.h"

#include <cstring>

using namespace w16test;

namespace {

// Draws text in windows of the headless display and checks the result as text. A test makes its
// fonts with Font, draws on a DC from GetDC or in a WM_PAINT that Paint brings about through the
// fixture's hook, and searches the string from Picture for exact rows and colour runs. Drawing
// calls take pixels while the picture counts cells: with the 12-high font, x 12 and y 12 are
// column 2 of row 1.
class Gdi : public W16Test {
  protected:
    HFONT Font(int height, BYTE charSet) {
        LOGFONT lf{};
        lf.lfHeight = (int16_t)height;
        lf.lfCharSet = charSet;
        lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
        return CreateFontIndirect(&lf);
    }
    // Paints the window once with `draw` as its WM_PAINT.
    void Paint(HWND w, std::function<void(HDC)> draw) {
        Hook() = [&, draw](HWND hwnd, UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
            if (message != WM_PAINT) return 0;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            draw(dc);
            EndPaint(hwnd, &ps);
            handled = true;
            return 0;
        };
        // UpdateWindow sends WM_PAINT only when some area is invalid, and sends it directly, so
        // `draw` has run when it returns and the hook can be taken off.
        InvalidateRect(w, nullptr, TRUE);
        UpdateWindow(w);
        Hook() = nullptr;
    }
    std::string Section(const std::string& picture, const char* name) {
        size_t at = picture.find(std::string("  ") + name + "\n");
        if (at == std::string::npos) return "";
        size_t end = picture.find("\n  c", at + 3); // next section at this depth ("colours")
        return picture.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
};

TEST_F(Gdi, MetricsFollowTheDocumentedRule) {
    HWND w = MakeWindow();
    HDC dc = GetDC(w);
    TEXTMETRIC tm;
    // The width is half the cell height, rounded up: 15 gives 8 and 7 gives 4. A negative height
    // counts as its absolute value, and 0 gives the default of 12.
    struct {
        int height, cellHeight, width;
    } cases[] = {{12, 12, 6}, {-15, 15, 8}, {0, 12, 6}, {7, 7, 4}};
    for (auto c : cases) {
        HFONT f = Font(c.height, ANSI_CHARSET);
        ASSERT_NE(f, 0);
        SelectObject(dc, f);
        ASSERT_TRUE(GetTextMetrics(dc, &tm));
        EXPECT_EQ(tm.tmHeight, c.cellHeight) << c.height;
        EXPECT_EQ(tm.tmAveCharWidth, c.width) << c.height;
        EXPECT_EQ(tm.tmExternalLeading, 0);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(f);
    }
    EXPECT_EQ(Font(300, ANSI_CHARSET), 0); // a font the driver cannot make
    ReleaseDC(w, dc);
}

// A fresh DC holds the system font. Heights 12 and 20 differ so that the metrics can tell which
// font is still selected after the call with 0.
TEST_F(Gdi, SelectObjectReturnsThePreviousAndIgnoresZero) {
    HWND w = MakeWindow();
    HDC dc = GetDC(w);
    HFONT a = Font(12, OEM_CHARSET), b = Font(20, OEM_CHARSET);
    HGDIOBJ stock = SelectObject(dc, a);
    EXPECT_EQ(stock, GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(SelectObject(dc, b), a);
    EXPECT_EQ(SelectObject(dc, 0), 0);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    EXPECT_EQ(tm.tmHeight, 20); // still b
    ReleaseDC(w, dc);
    EXPECT_FALSE(GetTextMetrics(dc, &tm)); // released
}

TEST_F(Gdi, ExtTextOutCellsAndColoursInThePicture) {
    HWND w = MakeWindow();
    HFONT f = Font(12, ANSI_CHARSET);
    Paint(w, [&](HDC dc) {
        SelectObject(dc, f);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetBkMode(dc, OPAQUE);
        SetTextColor(dc, 0x00FF0000); // blue
        ExtTextOut(dc, 0, 0, 0, nullptr, "abc", 3, nullptr);
        SetTextColor(dc, 0x000000FF); // red
        ExtTextOut(dc, 12, 12, 0, nullptr, "de", 2, nullptr);
        // Transparent mode replaces the character but keeps the white background that the opaque
        // `b` left in column 1.
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, 0);
        ExtTextOut(dc, 6, 0, 0, nullptr, "X", 1, nullptr); // over the opaque "b"
    });
    std::string picture = w16::headless::Picture(w);
    EXPECT_NE(picture.find("  text\n     0|aXc\n     1|  de\n"), std::string::npos) << picture;
    EXPECT_NE(
        picture.find(
            "     0| 0-0 #0000FF on #FFFFFF, 1-1 #000000 on #FFFFFF, 2-2 #0000FF on #FFFFFF\n"),
        std::string::npos)
        << picture;
    EXPECT_NE(picture.find("     1| 2-3 #FF0000 on #FFFFFF\n"), std::string::npos) << picture;
}

// The same bytes are drawn with both fonts, so only the character set can make the difference:
// 0x80 is Ç in code page 437 and € in Windows 1252, where 0x01 comes out as U+FFFD.
TEST_F(Gdi, OemFontShowsCodePage437AndOthersWindows1252) {
    HWND w = MakeWindow();
    HFONT oem = Font(12, OEM_CHARSET), ansi = Font(12, ANSI_CHARSET);
    const char bytes[] = "\xB0\xC4\x01\x80\xE9";
    Paint(w, [&](HDC dc) {
        SelectObject(dc, oem);
        ExtTextOut(dc, 0, 0, 0, nullptr, bytes, 5, nullptr);
        SelectObject(dc, ansi);
        ExtTextOut(dc, 0, 12, 0, nullptr, bytes, 5, nullptr);
    });
    std::string picture = w16::headless::Picture(w);
    EXPECT_NE(picture.find("     0|░─☺ÇΘ\n"), std::string::npos) << picture;
    EXPECT_NE(picture.find("     1|°Ä\uFFFD€é\n"), std::string::npos) << picture;
}

TEST_F(Gdi, DrawingIsClippedToTheClientAreaAndThePaintArea) {
    // A popup without a frame has its whole 60 by 24 pixels as client area: 10 columns and 2 rows,
    // so text at y 24 starts just below it.
    HWND w = CreateWindow("TestWindow", "T", WS_POPUP | WS_VISIBLE, 0, 0, 60, 24, 0, 0, instance,
                          nullptr);
    HFONT f = Font(12, ANSI_CHARSET);
    Paint(w, [&](HDC dc) {
        SelectObject(dc, f);
        ExtTextOut(dc, 0, 0, 0, nullptr, "0123456789ABCDEF", 16, nullptr);
        ExtTextOut(dc, 0, 24, 0, nullptr, "below", 5, nullptr);
    });
    std::string picture = w16::headless::Picture(w);
    EXPECT_NE(picture.find("     0|0123456789\n"), std::string::npos) << picture; // 60 / 6 columns
    EXPECT_EQ(picture.find("below"), std::string::npos);
    // A paint of one invalid cell draws only there.
    RECT cell{12, 0, 18, 12};
    InvalidateRect(w, &cell, FALSE);
    // Paint would invalidate the whole window, so this hook is set by hand. The rectangle from x
    // 12 to 18 is column 2 alone, where `c` replaces the old `2`.
    Hook() = [&](HWND hwnd, UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (message != WM_PAINT) return 0;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        EXPECT_EQ(ps.rcPaint.left, 12);
        SelectObject(dc, f);
        ExtTextOut(dc, 0, 0, 0, nullptr, "abcdefghij", 10, nullptr);
        EndPaint(hwnd, &ps);
        handled = true;
        return 0;
    };
    UpdateWindow(w);
    EXPECT_NE(w16::headless::Picture(w).find("     0|01c3456789\n"), std::string::npos)
        << w16::headless::Picture(w);
}

// The picture keeps cells by row and column: text drawn left of what a row holds, an opaque
// rectangle that clears part of two rows, and a taller font over the cells of a smaller one.
TEST_F(Gdi, CellsAreReplacedAndClearedWhereTheyAreDrawn) {
    HWND w = MakeWindow();
    HFONT small = Font(12, ANSI_CHARSET), tall = Font(24, ANSI_CHARSET);
    Paint(w, [&](HDC dc) {
        SelectObject(dc, small);
        ExtTextOut(dc, 30, 0, 0, nullptr, "fgh", 3, nullptr);
        ExtTextOut(dc, 6, 0, 0, nullptr, "bc", 2, nullptr); // left of the row's first cell
        ExtTextOut(dc, 0, 12, 0, nullptr, "0123456789", 10, nullptr);
        ExtTextOut(dc, 0, 24, 0, nullptr, "kept", 4, nullptr);
        // The rectangle covers half the height of each row, yet the touched cells are cleared
        // whole: `f` in column 5 goes and `g` in column 6 stays.
        RECT hole{12, 6, 36, 18}; // columns 2 to 5 of rows 0 and 1
        ExtTextOut(dc, 0, 0, ETO_OPAQUE, &hole, "", 0, nullptr);
        SelectObject(dc, tall);
        // Rows are numbered by y divided by the font's height: 48 / 24 is 2, the same row as
        // `kept` at 24 / 12, so `T` takes the place of `k` although the pixels differ.
        ExtTextOut(dc, 0, 48, 0, nullptr, "T", 1, nullptr); // row 2 of the tall font
    });
    std::string picture = w16::headless::Picture(w);
    EXPECT_NE(picture.find("  text\n     0| b    gh\n     1|01    6789\n     2|Tept\n"),
              std::string::npos)
        << picture;
}

// The #FFFFFF backgrounds expected in the pictures above rest on this white.
TEST_F(Gdi, SystemColours) {
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x00FFFFFFu);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), 0u);
}

} // namespace
