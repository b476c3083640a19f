// Scrolling: the codes of both bars, their clamps in order, and the eight keys.
#include "log_fixture.h"

// The tests fill the log, fix the size of the view in columns and rows, and scroll it by direct
// calls or by key messages. The results are read from Session->firstLine and Session->firstColumn,
// which say what is shown at the top left, and from the window's scroll bars, which have to agree
// with them. Adding lines can move the view too, so a test that needs a certain start position
// sets it after the lines are in.
class ScrollView : public LogTest {};

namespace {

struct ScrollCase {
    // It becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    int bar; // SB_VERT or SB_HORZ
    // Lines ended before the scroll; the vertical limit is this number less the rows.
    int lines;
    // The horizontal limit is 127 less the columns: 40 columns give 87, and 140 give -13.
    int columns, rows;
    int start;
    WORD code;
    // Read as a signed number by the code under test: 0x8000 is -32768 and ends at 0 after the
    // clamp.
    WORD thumb;
    // The clamp to 0 comes first and the limit second, so a negative limit wins. With 3 lines in
    // 20 rows even SB_TOP ends at 3 - 20 = -17.
    int expected;
    // 1 when the code was acted on, even if the position did not change; 0 when it was ignored.
    int result;
};

// 50 lines in 20 rows: the vertical limit is 30. 40 columns: the horizontal limit is 87.
const ScrollCase ScrollCases[] = {
    {"LineUp", SB_VERT, 50, 40, 20, 5, SB_LINEUP, 0, 4, 1},
    {"LineUpAtTop", SB_VERT, 50, 40, 20, 0, SB_LINEUP, 0, 0, 1},
    {"LineDown", SB_VERT, 50, 40, 20, 5, SB_LINEDOWN, 0, 6, 1},
    {"LineDownAtLimit", SB_VERT, 50, 40, 20, 30, SB_LINEDOWN, 0, 30, 1},
    {"PageUp", SB_VERT, 50, 40, 20, 25, SB_PAGEUP, 0, 5, 1},
    {"PageUpPastTop", SB_VERT, 50, 40, 20, 10, SB_PAGEUP, 0, 0, 1},
    {"PageDown", SB_VERT, 50, 40, 20, 5, SB_PAGEDOWN, 0, 25, 1},
    {"PageDownPastLimit", SB_VERT, 50, 40, 20, 25, SB_PAGEDOWN, 0, 30, 1},
    {"Thumb", SB_VERT, 50, 40, 20, 5, SB_THUMBPOSITION, 12, 12, 1},
    {"ThumbPastLimit", SB_VERT, 50, 40, 20, 5, SB_THUMBPOSITION, 100, 30, 1},
    // The thumb is a signed 16-bit position: 0xFFFB is -5, below the top.
    {"NegativeThumb", SB_VERT, 50, 40, 20, 5, SB_THUMBPOSITION, 0xFFFB, 0, 1},
    {"ThumbTrackIgnored", SB_VERT, 50, 40, 20, 5, SB_THUMBTRACK, 12, 5, 0},
    {"Top", SB_VERT, 50, 40, 20, 25, SB_TOP, 0, 0, 1},
    {"Bottom", SB_VERT, 50, 40, 20, 5, SB_BOTTOM, 0, 30, 1},
    {"EndScrollIgnored", SB_VERT, 50, 40, 20, 5, SB_ENDSCROLL, 0, 5, 0},
    {"UnknownCodeIgnored", SB_VERT, 50, 40, 20, 5, 9, 0, 5, 0},
    // A log shorter than the window: the limit 3 - 20 wins over the test for 0.
    {"ShortLogBottom", SB_VERT, 3, 40, 20, 0, SB_BOTTOM, 0, -17, 1},
    {"ShortLogTop", SB_VERT, 3, 40, 20, 0, SB_TOP, 0, -17, 1},
    {"ShortLogLineUp", SB_VERT, 3, 40, 20, 0, SB_LINEUP, 0, -17, 1},
    {"ShortLogThumbTrackIgnored", SB_VERT, 3, 40, 20, 0, SB_THUMBTRACK, 2, 0, 0},
    {"LeftAtColumnZero", SB_HORZ, 1, 40, 20, 0, SB_LINEUP, 0, 0, 1},
    {"Right", SB_HORZ, 1, 40, 20, 5, SB_LINEDOWN, 0, 6, 1},
    {"PageLeft", SB_HORZ, 1, 40, 20, 50, SB_PAGEUP, 0, 10, 1},
    {"PageRightPastLimit", SB_HORZ, 1, 40, 20, 50, SB_PAGEDOWN, 0, 87, 1},
    {"ThumbHorizontal", SB_HORZ, 1, 40, 20, 0, SB_THUMBPOSITION, 30, 30, 1},
    {"ThumbPastHorizontalLimit", SB_HORZ, 1, 40, 20, 0, SB_THUMBPOSITION, 120, 87, 1},
    {"NegativeThumbHorizontal", SB_HORZ, 1, 40, 20, 30, SB_THUMBPOSITION, 0x8000, 0, 1},
    {"ThumbTrackHorizontalIgnored", SB_HORZ, 1, 40, 20, 0, SB_THUMBTRACK, 30, 0, 0},
    {"RightEnd", SB_HORZ, 1, 40, 20, 0, SB_BOTTOM, 0, 87, 1},
    {"LeftEnd", SB_HORZ, 1, 40, 20, 60, SB_TOP, 0, 0, 1},
    {"WiderThanTheLine", SB_HORZ, 1, 140, 20, 0, SB_LINEUP, 0, -13, 1},
};

class Scroll : public LogTest, public ::testing::WithParamInterface<ScrollCase> {};

} // namespace

TEST_P(Scroll, MovesAndClamps) {
    const ScrollCase& c = GetParam();
    AddLines(c.lines);
    SetView(c.columns, c.rows);
    // A reference to the session's own field, so the check below sees what the scroll wrote there.
    int16_t& position = c.bar == SB_VERT ? Session->firstLine : Session->firstColumn;
    position = (int16_t)c.start;
    // The bar starts at the same place as the view, so the two agree before the scroll.
    SetScrollPos(MainWindow, c.bar, c.start, FALSE);

    int result = c.bar == SB_VERT ? LogVScroll(MainWindow, c.code, c.thumb)
                                  : LogHScroll(MainWindow, c.code, c.thumb);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(position, c.expected);
    if (c.result && c.expected >= 0) { // a bar holds its thumb within its range
        EXPECT_EQ(GetScrollPos(MainWindow, c.bar), c.expected); // set back to the view's
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, Scroll, ::testing::ValuesIn(ScrollCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrollView, ResizeSetsTheRangesFromTheCellSize) {
    AddLines(50);
    // The extra 3 and 5 pixels are less than a cell, so they must not count as another column or
    // row.
    SendMessage(MainWindow, WM_SIZE, 0,
                MAKELPARAM(40 * Session->charWidth + 3, 20 * Session->lineHeight + 5));
    EXPECT_EQ(Session->visibleColumns, 40);
    EXPECT_EQ(Session->visibleRows, 20);
    // Neither value is an expected one, so a call that left them untouched would fail the checks.
    int low = -1, high = -1;
    GetScrollRange(MainWindow, SB_VERT, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 30);
    GetScrollRange(MainWindow, SB_HORZ, &low, &high);
    EXPECT_EQ(low, 0);
    // The bar's range runs to the last column of a line, 127, and not to the limit 127 - 40 = 87
    // at which scrolling stops.
    EXPECT_EQ(high, 127);
}

// The vertical range is current line - visible rows as it stands, below 0 in a short log.
TEST_F(ScrollView, ALogShorterThanTheWindowGivesTheVerticalBarANegativeRange) {
    AddLines(3);
    SetView(40, 20);
    int low = -1, high = -1;
    GetScrollRange(MainWindow, SB_VERT, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 3 - 20);
    // A new line has to update the range as well: 4 - 20 = -16.
    AddLines(1);
    GetScrollRange(MainWindow, SB_VERT, &low, &high);
    EXPECT_EQ(high, 4 - 20);
}

// After End with 3 lines in 20 rows the view starts at -17: automatic scrolling then keeps
// line 0 at the top until the current line reaches 38.
TEST_F(ScrollView, NegativeFirstLineAfterEndDelaysAutomaticScrolling) {
    AddLines(3);
    SetView(40, 20);
    SendMessage(MainWindow, WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(Session->firstLine, -17);
    AddLines(34);
    EXPECT_EQ(Session->currentLine, 37);
    EXPECT_EQ(Session->firstLine, 0);
    AddLines(1);
    EXPECT_EQ(Session->firstLine, 1);
}

TEST_F(ScrollView, WithoutEndTheTopLeavesLineZeroAtTwentyOne) {
    AddLines(3);
    SetView(40, 20);
    // The log now has 20 ended lines, as many as the rows, and the view has not moved yet; the
    // 21st moves it.
    AddLines(17);
    EXPECT_EQ(Session->firstLine, 0);
    AddLines(1);
    EXPECT_EQ(Session->currentLine, 21);
    EXPECT_EQ(Session->firstLine, 1);
}

namespace {

struct KeyCase {
    const char* name;
    WORD key;
    UINT message;
    WORD code;
};

const KeyCase KeyCases[] = {
    {"PageUp", VK_PRIOR, WM_VSCROLL, SB_PAGEUP},  {"PageDown", VK_NEXT, WM_VSCROLL, SB_PAGEDOWN},
    {"End", VK_END, WM_VSCROLL, SB_BOTTOM},       {"Home", VK_HOME, WM_VSCROLL, SB_TOP},
    {"Left", VK_LEFT, WM_HSCROLL, SB_LINEUP},     {"Up", VK_UP, WM_VSCROLL, SB_LINEUP},
    {"Right", VK_RIGHT, WM_HSCROLL, SB_LINEDOWN}, {"Down", VK_DOWN, WM_VSCROLL, SB_LINEDOWN},
};

class Keys : public LogTest, public ::testing::WithParamInterface<KeyCase> {};

} // namespace

TEST_P(Keys, SendTheirScrollCommand) {
    const KeyCase& c = GetParam();
    // The key is turned into a scroll message to the window, the same one a click on the bar would
    // send, so both take one path through the clamps.
    SendMessage(MainWindow, WM_KEYDOWN, c.key, 0);
    EXPECT_EQ(lastScroll.message, c.message);
    EXPECT_EQ(lastScroll.code, c.code);
    EXPECT_EQ(lastScroll.lParam, 0);
}

INSTANTIATE_TEST_SUITE_P(EightKeys, Keys, ::testing::ValuesIn(KeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrollView, OtherKeysScrollNothing) {
    for (WORD key : {(WORD)VK_SPACE, (WORD)VK_RETURN, (WORD)VK_TAB, (WORD)'A', (WORD)VK_F1})
        EXPECT_EQ(LogKeyDown(MainWindow, key), 0);
    // No scroll message was recorded at all.
    EXPECT_EQ(lastScroll.message, 0u);
}

TEST_F(ScrollView, KeysAtTheTopOfALongLogStayAtZero) {
    AddLines(60);
    SetView(40, 20);
    // Home has to come first: adding 60 lines may have moved the view down, and Home brings it
    // back to 0. The other keys then start at the top, where PageUp would reach -20 without the
    // clamp.
    for (WORD key : {(WORD)VK_HOME, (WORD)VK_PRIOR, (WORD)VK_UP, (WORD)VK_LEFT}) {
        SendMessage(MainWindow, WM_KEYDOWN, key, 0);
        EXPECT_EQ(Session->firstLine, 0);
        EXPECT_EQ(Session->firstColumn, 0);
    }
}
