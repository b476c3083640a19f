// The text store: control characters, line lengths, autowrap, colours and the cursor.
#include "log_fixture.h"

// Text goes in through Add or LogAddText, and the tests look at the lines it leaves in Session,
// their colours and the cursor. The table covers what a single call does to a fresh log under each
// setting of newline and autowrap. The separate tests cover what depends on several calls, on the
// length argument or on the view. Session->currentLine is the line still being written, and the
// lines before it are ended.
class TextCalls : public LogTest {};

namespace {

struct Ended {
    std::string text; // what a save writes of the line
    COLORREF colour;
};

struct TextCase {
    const char* name;
    // When set, a carriage return ends the line instead of only moving the cursor to column 0, so
    // "\r\n" ends two lines, the second one empty.
    bool newline;
    // When set, a full line of 128 columns is ended and the text goes on in the next. Otherwise
    // the cursor stays at column 127 and each further character overwrites the last.
    bool autowrap;
    std::string text;
    COLORREF colour;
    std::vector<Ended> lines; // the lines ended, in order
    std::string current;      // the start of the line still being written
    int cursor;
};

// Gives '!' to 'z' over and over, with no space or control character. Neighbours differ, so a lost
// or shifted character shows.
std::string Printable(int count) {
    std::string text;
    for (int i = 0; i < count; i++)
        text += (char)('!' + i % 90);
    return text;
}

// Column 127 holds 'F' and the last character, 199, is '4', so the case without autowrap can tell
// which of them was kept. It must stand before the table, whose entries are cut from it when they
// are initialised.
const std::string Long = Printable(200);

// A backspace or carriage return moves the cursor and erases nothing: in "abc\rX" the X replaces
// the a, and the line stays 3 long as "Xbc". A line feed ends the line but keeps the column, so
// the d of "abc\nd" lands in column 3. A line ended by autowrap has the default colour, and only
// the line ended by the text itself takes the colour of the call.
const TextCase TextCases[] = {
    {"BackspaceThenOverwrite", false, false, "ab\bc\r\n", 0, {{"ac", 0}}, "", 0},
    {"BackspaceKeepsWhatItPasses", false, false, "ab\bc", 0, {}, "ac", 2},
    {"BackspaceAtColumnZero", false, false, "\b\bx\r\n", 0, {{"x", 0}}, "", 0},
    {"CarriageReturnOverwrites", false, false, "abc\rX\r\n", 0, {{"Xbc", 0}}, "", 0},
    {"CarriageReturnEndsWithNewline",
     true,
     false,
     "abc\rX\r\n",
     0,
     {{"abc", 0}, {"X", 0}, {"", 0}},
     "",
     0},
    {"CrLfWithNewlineEndsTwo", true, false, "abc\r\n", 0, {{"abc", 0}, {"", 0}}, "", 0},
    {"LineFeedKeepsTheCursorColumn",
     false,
     false,
     "abc\nd\r\n",
     0,
     {{"abc", 0}, {"   d", 0}},
     "",
     0},
    {"BellStoresNothing", false, false, "a\ab\r\n", 0, {{"ab", 0}}, "", 0},
    {"TrailingSpaceKept", false, false, "demo_group \r\n", 0, {{"demo_group ", 0}}, "", 0},
    {"LengthIsRightmostColumnWritten", false, false, "abc\rX\n", 0, {{"Xbc", 0}}, "", 1},
    {"OtherBytesAreStored",
     false,
     false,
     std::string("a\tb\0c\x80\xff\r\n", 9),
     0,
     {{std::string("a\tb\0c\x80\xff", 7), 0}},
     "",
     0},
    {"ColourOfTheCallThatEndsTheLine",
     false,
     false,
     "blue\r\n",
     LOG_BLUE,
     {{"blue", LOG_BLUE}},
     "",
     0},
    {"LongLineWithoutAutowrap",
     false,
     false,
     Long + "\r\n",
     LOG_BLUE,
     {{Long.substr(0, 127) + Long[199], LOG_BLUE}},
     "",
     0},
    {"LongLineWithAutowrap",
     false,
     true,
     Long + "\r\n",
     LOG_BLUE,
     {{Long.substr(0, 128), LOG_DEFAULT_COLOUR}, {Long.substr(128), LOG_BLUE}},
     "",
     0},
    {"AutowrapWithNewlineEndsAnEmptyLine",
     true,
     true,
     Long.substr(0, 130),
     LOG_BLUE,
     {{Long.substr(0, 128), LOG_DEFAULT_COLOUR}, {"", LOG_DEFAULT_COLOUR}},
     Long.substr(128, 2),
     2},
    {"FullLineWithoutAutowrapHoldsTheCursor",
     false,
     false,
     Long.substr(0, 128),
     0,
     {},
     Long.substr(0, 128),
     127},
};

class TextStore : public LogTest, public ::testing::WithParamInterface<TextCase> {};

} // namespace

TEST_P(TextStore, MakesTheLines) {
    const TextCase& c = GetParam();
    // Both options have to be set before the text is added, since they decide how it is split.
    Session->newline = c.newline;
    Session->autowrap = c.autowrap;
    EXPECT_EQ(Add(c.text, c.colour), 1);
    // Lines count from 0, so the current line's number equals the count of ended ones. The test
    // stops here on a mismatch, because the loop would otherwise read lines that may not exist.
    ASSERT_EQ(Session->currentLine, (int)c.lines.size());
    for (size_t i = 0; i < c.lines.size(); i++) {
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(Saved(i), c.lines[i].text);
        EXPECT_EQ(Session->lines[i]->colour, c.lines[i].colour);
        // Beyond the saved text the line must still hold spaces up to its full width.
        EXPECT_EQ(Columns(i).substr(c.lines[i].text.size()),
                  std::string(LOG_COLUMNS - c.lines[i].text.size(), ' '));
    }
    EXPECT_EQ(Columns(Session->currentLine).substr(0, c.current.size()), c.current);
    EXPECT_EQ(Session->cursorColumn, c.cursor);
    for (int i = Session->currentLine + 1; i < LOG_LINES; i++)
        ASSERT_EQ(Session->lines[i], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextStore, ::testing::ValuesIn(TextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextCalls, BellBeepsAndLeavesLineAndCursor) {
    Add("ab");
    EXPECT_EQ(Add("\a"), 1);
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(Session->cursorColumn, 2);
    EXPECT_EQ(Session->currentLine, 0);
    EXPECT_EQ(Columns(0).substr(0, 3), "ab ");
}

TEST_F(TextCalls, LineBuiltOverSeveralCalls) {
    Add("one ");
    Add("two", LOG_RED);
    // The call that ends the line colours all of it; the red given with "two" is not kept.
    Add("\r\n", LOG_BLUE);
    EXPECT_EQ(Saved(0), "one two");
    EXPECT_EQ(Session->lines[0]->colour, (COLORREF)LOG_BLUE);
}

TEST_F(TextCalls, NothingIsTakenBeyondTheLengthNorForANegativeOne) {
    const char text[] = "abcdef";
    EXPECT_EQ(LogAddText(MainWindow, 0, text, 3), 1);
    EXPECT_EQ(LogAddText(MainWindow, 0, text, 0), 1);
    // A negative length takes no text, and the call still succeeds.
    EXPECT_EQ(LogAddText(MainWindow, 0, text, -5), 1);
    EXPECT_EQ(Columns(0).substr(0, 4), "abc ");
    EXPECT_EQ(Session->cursorColumn, 3);
}

TEST_F(TextCalls, EveryNewLineMovesTheViewOnOnceTheLogIsLongerThanTheWindow) {
    SetView(80, 5);
    AddLines(5);
    EXPECT_EQ(Session->firstLine, 0);
    AddLines(3);
    EXPECT_EQ(Session->firstLine, 3);
    int low = -1, high = -1;
    GetScrollRange(MainWindow, SB_VERT, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 8 - 5);
    EXPECT_EQ(GetScrollPos(MainWindow, SB_VERT), 3);
    // It moves on even when the user has scrolled away from the end.
    LogVScroll(MainWindow, SB_TOP, 0);
    // The view takes one step from where the user left it, 0 to 1; it does not jump to the end,
    // which would be 9 - 5 = 4.
    AddLines(1);
    EXPECT_EQ(Session->firstLine, 1);
}
