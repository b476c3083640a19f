// The view in the headless picture: what the paint draws, in which colours, and the Font dialog.
#include "log_fixture.h"

#include "w16/display/headless/headless.h"

#include <sstream>

class ViewPicture : public LogTest {};

namespace {

// The rows of one section ("text" or "colours") of the main window's picture, by row number.
std::vector<std::string> Section(const std::string& name) {
    std::istringstream picture(w16::headless::Picture(MainWindow));
    std::vector<std::string> rows;
    std::string line;
    bool inside = false;
    while (std::getline(picture, line)) {
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        std::string trimmed = line.substr(start);
        size_t bar = trimmed.find('|');
        bool isRow =
            bar != std::string::npos && bar > 0 && trimmed.find_first_not_of("0123456789") == bar;
        if (!isRow) {
            inside = trimmed == name;
            continue;
        }
        if (!inside) continue;
        size_t row = std::stoul(trimmed.substr(0, bar));
        if (rows.size() <= row) rows.resize(row + 1);
        rows[row] = trimmed.substr(bar + 1);
    }
    return rows;
}

std::string TextRow(int row) {
    std::vector<std::string> rows = Section("text");
    return row < (int)rows.size() ? rows[row] : "";
}

// "#RRGGBB on #RRGGBB" of one cell, from the runs "first-last #FG on #BG, ...".
std::string CellColours(int row, int column) {
    std::vector<std::string> rows = Section("colours");
    if (row >= (int)rows.size()) return "(no row)";
    std::istringstream runs(rows[row]);
    std::string run;
    while (std::getline(runs, run, ',')) {
        std::istringstream words(run);
        std::string span, foreground, on, background;
        words >> span >> foreground >> on >> background;
        size_t dash = span.find('-');
        int first = std::stoi(span.substr(0, dash));
        int last = dash == std::string::npos ? first : std::stoi(span.substr(dash + 1));
        if (column >= first && column <= last) return foreground + " " + on + " " + background;
    }
    return "(not drawn)";
}

void Paint() {
    w16::headless::RunUntilIdle();
}

void AnswerFont(const std::string& answer) {
    std::string error;
    ASSERT_TRUE(w16::headless::PushScript("font " + answer + "\n", error)) << error;
}

std::string LastFontEvent() {
    std::string found;
    for (const std::string& event : w16::headless::Events())
        if (event.compare(0, 5, "font ") == 0) found = event;
    return found;
}

} // namespace

TEST_F(ViewPicture, PaintDrawsEveryLineInItsColourOnTheWindowColour) {
    Add("plain\r\n");
    Add("blue\r\n", LOG_BLUE);
    Add("open");
    Paint();
    EXPECT_EQ(TextRow(0), "plain");
    EXPECT_EQ(TextRow(1), "blue");
    EXPECT_EQ(TextRow(2), "open");
    EXPECT_EQ(CellColours(0, 0), "#000000 on #FFFFFF");
    EXPECT_EQ(CellColours(1, 0), "#0000FF on #FFFFFF");
    // Every column of a line is drawn, the spaces after its text included.
    EXPECT_EQ(CellColours(1, 60), "#0000FF on #FFFFFF");
    EXPECT_EQ(CellColours(2, 0), "#000000 on #FFFFFF");
}

TEST_F(ViewPicture, PaintStartsAtTheShownLineAndColumn) {
    AddLines(50);
    LogVScroll(MainWindow, SB_THUMBPOSITION, 10);
    LogHScroll(MainWindow, SB_THUMBPOSITION, 2);
    Paint();
    EXPECT_EQ(TextRow(0), "ne 10");
    EXPECT_EQ(TextRow(1), "ne 11");
}

TEST_F(ViewPicture, NegativeFirstLineDrawsFromLineZero) {
    AddLines(3);
    LogVScroll(MainWindow, SB_BOTTOM, 0);
    ASSERT_LT(Session->firstLine, 0);
    Paint();
    EXPECT_EQ(TextRow(0), "line 0");
    EXPECT_EQ(TextRow(2), "line 2");
}

// A stored character repaints its own cell and nothing else, in a view scrolled down and right:
// the cell counts from the first shown line and column.
TEST_F(ViewPicture, StoredCharacterRepaintsOnlyItsCell) {
    SetView(40, 10);
    AddLines(15);
    Add("abc");
    LogVScroll(MainWindow, SB_THUMBPOSITION, 3);
    LogHScroll(MainWindow, SB_THUMBPOSITION, 2);
    Paint();
    ASSERT_EQ(TextRow(0), "ne 3");
    EXPECT_EQ(TextRow(12), "c");        // the current line, 15
    Session->lines[15]->text[10] = 'Z'; // changed behind the view's back: not repainted
    Add("d");
    Paint();
    EXPECT_EQ(TextRow(12), "cd");
}

// Left in a window wider than the 128 columns moves the first shown column below 0 (its limit
// 127 - visible columns is negative); the paint still starts at column 0.
TEST_F(ViewPicture, WindowWiderThanTheLineDrawsFromColumnZeroAfterLeft) {
    SetView(140, 10);
    AddLines(2);
    LogKeyDown(MainWindow, VK_LEFT);
    ASSERT_LT(Session->firstColumn, 0);
    Paint();
    EXPECT_EQ(TextRow(0), "line 0");
    EXPECT_EQ(TextRow(1), "line 1");
}

// Every font the log makes is deleted: the one it replaces, and the last one at release.
TEST_F(ViewPicture, FontsAreDeletedWhenReplacedAndAtRelease) {
    int fonts = W16LiveGdiObjects();
    ASSERT_NE(Session->font, 0);
    EXPECT_EQ(LogCreateFont(MainWindow), 1);
    EXPECT_EQ(W16LiveGdiObjects(), fonts);
    AnswerFont("Courier 16 000000");
    EXPECT_EQ(LogChooseFont(MainWindow), 1);
    EXPECT_EQ(W16LiveGdiObjects(), fonts);
    SessionBlockRelease();
    EXPECT_EQ(W16LiveGdiObjects(), fonts - 1);
}

TEST_F(ViewPicture, FontDialogStartsFromTheDescriptionAndColour) {
    Session->defaultColour = RGB(0x12, 0x34, 0x56);
    AnswerFont("cancel");
    EXPECT_EQ(LogChooseFont(MainWindow), 1);
    EXPECT_EQ(LastFontEvent(), "font \"\" 12 123456 -> cancel");
    EXPECT_EQ(Session->defaultColour, RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(Session->fontDescription.lfHeight, 12);
}

TEST_F(ViewPicture, LinesOfColourZeroTakeTheNewDefaultColour) {
    Add("plain\r\n");
    Add("blue\r\n", LOG_BLUE);
    Add("open");
    AnswerFont("Courier 12 00FF00");
    EXPECT_EQ(LogChooseFont(MainWindow), 1);
    EXPECT_EQ(Session->defaultColour, RGB(0, 0xFF, 0));
    Paint();
    EXPECT_EQ(CellColours(0, 0), "#00FF00 on #FFFFFF");
    EXPECT_EQ(CellColours(1, 0), "#0000FF on #FFFFFF");
    EXPECT_EQ(CellColours(2, 0), "#00FF00 on #FFFFFF");
    EXPECT_EQ(TextRow(1), "blue");
}

TEST_F(ViewPicture, TallerFontShrinksTheVisibleRowsAtOnce) {
    AddLines(40);
    int rowsBefore = Session->visibleRows;
    AnswerFont("Courier 24 000000");
    EXPECT_EQ(LogChooseFont(MainWindow), 1);
    EXPECT_EQ(Session->fontDescription.lfHeight, 24);
    EXPECT_EQ(Session->lineHeight, 24);
    EXPECT_EQ(Session->charWidth, 12);
    EXPECT_EQ(Session->visibleRows, Session->clientHeight / 24);
    EXPECT_LT(Session->visibleRows, rowsBefore);
    EXPECT_EQ(Session->visibleColumns, Session->clientWidth / 12);
    int low = -1, high = -1;
    GetScrollRange(MainWindow, SB_VERT, &low, &high);
    EXPECT_EQ(high, 40 - Session->visibleRows);
    Paint();
    EXPECT_EQ(TextRow(0).substr(0, 4), "line"); // rows of the new font's height
}
