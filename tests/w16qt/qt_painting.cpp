// Painting on the Qt driver: lines in their colours, repaints of what was invalidated only,
// coalesced invalidations, fonts with their real metrics and code page 437 glyphs.
#include "qt_fixture.h"

#include <QFontInfo>
#include <QFontMetrics>

using namespace w16qt;

namespace {

// PixelsNear allows a difference of 40 per channel, and these colours differ by 255 in at least
// one, so a pixel can count for one of them at most.
const QRgb kRed = qRgb(255, 0, 0), kBlue = qRgb(0, 0, 255), kBlack = qRgb(0, 0, 0);

class QtPainting : public QtTest {
  protected:
    QRect Band(int line) {
        return QRect(0, line * View().lineHeight, Window(log)->Client()->width(),
                     View().lineHeight);
    }
    QRect Cell(int line, int column) {
        return QRect(column * View().charWidth, line * View().lineHeight, View().charWidth,
                     View().lineHeight);
    }
    // Set by each test that calls Band or Cell, before the first such call.
    HWND log = 0;
};

TEST_F(QtPainting, EachLineShowsInItsOwnColour) {
    log = MakeLog();
    View().Add(log, "%---------------------- 01/02/95 12:00:00 ----------------------%",
               RGB(255, 0, 0));
    View().Add(log, "  <1, 5> PRINT 'hello'", RGB(0, 0, 255));
    View().Add(log, "plain text in the default colour", 0);
    Settle();
    QImage image = Client(log);
    EXPECT_GT(PixelsNear(image, Band(0), kRed), 30);
    EXPECT_EQ(PixelsNear(image, Band(0), kBlue), 0);
    EXPECT_GT(PixelsNear(image, Band(1), kBlue), 30);
    EXPECT_EQ(PixelsNear(image, Band(1), kRed), 0);
    EXPECT_GT(PixelsNear(image, Band(2), kBlack), 30);
    // Counts cannot be negative, so a sum of zero means that neither colour occurs.
    EXPECT_EQ(PixelsNear(image, Band(2), kRed) + PixelsNear(image, Band(2), kBlue), 0);
    // Below the lines the window's own colour.
    EXPECT_EQ(PixelsNear(image, Band(3), qRgb(255, 255, 255)), Band(3).width() * Band(3).height());
}

TEST_F(QtPainting, UnderscoresShowAtTheLogFontsSize) {
    // Atom names are full of them; at a 12-pixel cell the font's own low line all but vanished.
    log = MakeLog();
    View().Add(log, "a_b", RGB(0, 0, 255));
    Settle();
    QImage image = Client(log);
    // The underscore is column 1 of "a_b". Its line must span the cell but for one pixel: at least
    // 7 blue pixels in a cell 8 wide.
    EXPECT_GE(PixelsNear(image, Cell(0, 1), kBlue), View().charWidth - 1);
}

TEST_F(QtPainting, InvalidatingOneCellRepaintsThatCellOnly) {
    log = MakeLog();
    View().Add(log, "first line, red", RGB(255, 0, 0));
    View().Add(log, "second line, blue", RGB(0, 0, 255));
    Settle();
    // Takes away the region gathered while the lines first showed. Left in, it would be part of
    // the region compared with the single cell further down.
    driver->TakePainted(log);
    int paints = View().paints;

    // Changes the stored text without going through Add, so the InvalidateRect below is the one
    // request to repaint. The 'o' of "second" becomes an 'X'.
    View().lines[1].text[3] = 'X';
    // Right and bottom are exclusive. With cells of 8 by 12 this is {24, 12, 32, 24}, the same
    // pixels as Cell(1, 3), which is 8 wide and 12 high from (24, 12). The casts are there because
    // braces refuse to narrow an int.
    RECT cell{(int16_t)(3 * View().charWidth), (int16_t)View().lineHeight,
              (int16_t)(4 * View().charWidth), (int16_t)(2 * View().lineHeight)};
    InvalidateRect(log, &cell, TRUE);
    Settle();
    EXPECT_EQ(View().paints, paints + 1);
    EXPECT_EQ(driver->TakePainted(log), QRegion(Cell(1, 3)));
    // What lies outside the cell is still there: the erase and the redraw kept to the cell.
    QImage image = Client(log);
    EXPECT_GT(PixelsNear(image, Band(0), kRed), 30);
    // Starts at column 5, clear of the changed cell in column 3, so the blue counted here was
    // drawn before the invalidation.
    EXPECT_GT(PixelsNear(image, Band(1).adjusted(5 * View().charWidth, 0, 0, 0), kBlue), 30);
}

TEST_F(QtPainting, InvalidationsBetweenTwoTurnsMakeOnePaint) {
    log = MakeLog();
    for (int i = 0; i < 10; i++)
        View().Add(log, "line " + std::to_string(i), 0);
    Settle();
    // Both counters are read after the ten lines have settled, so that the paints of the set-up do
    // not count.
    int paints = View().paints, draws = driver->DrawCount(log);
    for (int i = 0; i < 10; i++) {
        RECT cell{0, (int16_t)(i * View().lineHeight), (int16_t)View().charWidth,
                  (int16_t)((i + 1) * View().lineHeight)};
        // No message is handled inside this loop, so the ten cells of column 0 gather into one
        // pending region until Settle runs.
        InvalidateRect(log, &cell, TRUE);
    }
    Settle();
    EXPECT_EQ(View().paints, paints + 1);
    EXPECT_EQ(driver->DrawCount(log), draws + 1);
}

TEST_F(QtPainting, OemBytesShowCodePage437Glyphs) {
    log = MakeLog();
    // 0xDB is the full block in code page 437 (and a letter in Windows-1252).
    View().Add(log, std::string("\xDB\xDB\xDB", 3), RGB(0, 0, 255));
    Settle();
    QImage image = Client(log);
    // The middle one of the three blocks. Its bottom edge is drawn up from the line height to the
    // font's height, since space between lines is not covered by the glyph: a line of 12 with a
    // font of 11 loses one pixel row.
    QRect block = Cell(0, 1).adjusted(
        0, 0, 0, -View().lineHeight + w16::qt::FaceFor(View().font)->metrics.tmHeight);
    EXPECT_GT(PixelsNear(image, block, kBlue), block.width() * block.height() * 7 / 10);

    const w16::qt::FontFace* oem = w16::qt::FaceFor(View().font);
    ASSERT_NE(oem, nullptr);
    // Looks the character up in the same font that the table belongs to, so the comparison holds
    // whichever font was found. An empty result gives glyph 0.
    auto glyph = [](const w16::qt::FontFace* f, const char* utf8) {
        return f->raw.glyphIndexesForString(QString::fromUtf8(utf8)).value(0);
    };
    EXPECT_EQ(oem->glyph[0xC4], glyph(oem, "─"));
    EXPECT_EQ(oem->glyph[0xB3], glyph(oem, "│"));
    EXPECT_EQ(oem->glyph[0x01], glyph(oem, "☺"));
    LOGFONT ansi = View().font;
    // The character set is the one field changed, so the different meaning of the high bytes must
    // come from it. 0x80 tells Windows-1252 from Latin-1, which has a control code there.
    ansi.lfCharSet = ANSI_CHARSET;
    const w16::qt::FontFace* windows = w16::qt::FaceFor(ansi);
    EXPECT_EQ(windows->glyph[0xE9], glyph(windows, "é"));
    EXPECT_EQ(windows->glyph[0x80], glyph(windows, "€"));
}

TEST_F(QtPainting, FontsHaveTheirRealMetricsAndFixedPitchIsKept) {
    // A positive height asks for the height of the whole cell, a negative one for that of the
    // characters without internal leading. The checks at the end of the loop follow this sign.
    struct Case {
        int16_t height;
        BYTE pitch;
        const char* face;
    } cases[] = {{12, FIXED_PITCH | FF_MODERN, ""},
                 {-12, FIXED_PITCH, "Courier"},
                 {20, FF_MODERN, "Terminal"},
                 {-11, VARIABLE_PITCH | FF_SWISS, "Helv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        LOGFONT lf{};
        lf.lfHeight = c.height;
        lf.lfPitchAndFamily = c.pitch;
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", c.face);
        HFONT font = CreateFontIndirect(&lf);
        ASSERT_NE(font, 0);
        HDC dc = GetDC(0);
        SelectObject(dc, font);
        TEXTMETRIC tm;
        GetTextMetrics(dc, &tm);
        // The DC goes before the font is deleted at the end of the round, since a font should not
        // be deleted while selected.
        ReleaseDC(0, dc);
        const w16::qt::FontFace* face = w16::qt::FaceFor(lf);
        QFontMetrics fm(face->font);
        // Either the pitch bits or the family is enough: "Terminal" gives FF_MODERN without a
        // pitch and must still be fixed.
        bool fixed = (c.pitch & 3) == FIXED_PITCH || (c.pitch & 0xF0) == FF_MODERN;
        EXPECT_EQ(QFontInfo(face->font).fixedPitch(), fixed);
        EXPECT_EQ(tm.tmHeight, fm.ascent() + fm.descent());
        EXPECT_EQ(tm.tmAscent, fm.ascent());
        // Qt can report a negative leading, which the text metrics show as 0.
        EXPECT_EQ(tm.tmExternalLeading, std::max(0, fm.leading()));
        if (fixed) {
            EXPECT_EQ(tm.tmAveCharWidth, fm.horizontalAdvance(QLatin1Char('0')));
            EXPECT_EQ(fm.horizontalAdvance(QLatin1Char('i')),
                      fm.horizontalAdvance(QLatin1Char('W')));
            EXPECT_EQ(tm.tmPitchAndFamily & 1, 0); // bit 0 clear: fixed pitch
        } else {
            EXPECT_GE(tm.tmAveCharWidth, fm.averageCharWidth());
            EXPECT_EQ(tm.tmPitchAndFamily & 1, 1);
        }
        if (c.height > 0) {
            EXPECT_LE(tm.tmHeight, c.height); // the cell height asked for, or the nearest below
            // A cell of 20 may come out as 18, 19 or 20 pixels, but not larger, or lines would
            // outgrow the height asked for.
            EXPECT_GE(tm.tmHeight, c.height - 2);
        } else {
            EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -c.height); // the character height
        }
        DeleteObject(font);
    }
}

TEST_F(QtPainting, TextLandsOnTheCharacterGrid) {
    log = MakeLog();
    // Twenty blanks add up any error in the advance: a tenth of a pixel per character would put
    // the block two pixels off its column.
    View().Add(log, std::string(20, ' ') + "\xDB", RGB(255, 0, 0));
    Settle();
    QImage image = Client(log);
    EXPECT_EQ(PixelsNear(image, QRect(0, 0, 20 * View().charWidth, View().lineHeight), kRed), 0);
    EXPECT_GT(PixelsNear(image, Cell(0, 20), kRed), 0);
    // Begins one pixel past column 20, which leaves room for the block's edge. With cells 8 wide
    // that is x = 169.
    EXPECT_EQ(PixelsNear(image, QRect(21 * View().charWidth + 1, 0, 40, View().lineHeight), kRed),
              0);
}

} // namespace
