// The marker line, the icon that follows the log's length, clearing and the 16000-line limit.
#include "log_fixture.h"

namespace {

const std::string Marker = "%----------------------03/07/94 - 09:05:00----------------------%";

class Lifecycle : public LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        W16SetClock("1994-03-07 09:05:00");
    }
};

} // namespace

TEST_F(Lifecycle, MarkerLineIsDatedAndRed) {
    EXPECT_EQ(LogMark(MainWindow), 1);
    ASSERT_EQ(Session->currentLine, 1);
    EXPECT_EQ(Saved(0), Marker); // 65 characters, and the CR LF that ended it
    EXPECT_EQ(Session->lines[0]->colour, (COLORREF)LOG_RED);
}

TEST_F(Lifecycle, IconSwitchesAtTheCallThatBeginsOnLineFive) {
    EXPECT_EQ(ClassIcon(), Icon(LOG_ICON_SHORT));
    AddLines(5);
    EXPECT_EQ(ClassIcon(), Icon(LOG_ICON_SHORT));
    Add("x");
    EXPECT_EQ(ClassIcon(), Icon(LOG_ICON_GROWN));
    LogClear(MainWindow);
    EXPECT_EQ(ClassIcon(), Icon(LOG_ICON_SHORT));
}

TEST_F(Lifecycle, CallThatPassesLineFiveDoesNotSwitch) {
    AddLines(4);
    Add("a\r\nb\r\n");
    EXPECT_EQ(Session->currentLine, 6);
    AddLines(3);
    EXPECT_EQ(ClassIcon(), Icon(LOG_ICON_SHORT));
}

TEST_F(Lifecycle, NestedCallOnLineFiveSwitches) {
    // The call begins on line 4; the second autowrap's own call begins on line 5.
    Session->autowrap = 1;
    AddLines(4);
    Add(std::string(2 * LOG_COLUMNS, 'w'));
    EXPECT_EQ(Session->currentLine, 6);
    EXPECT_EQ(ClassIcon(), Icon(LOG_ICON_GROWN));
}

TEST_F(Lifecycle, ClearLeavesTheMarkerAndAnEmptyLine) {
    SetView(40, 10);
    AddLines(30);
    UseLogFile(TempPath("cleared.log"));
    ASSERT_EQ(LogSave(MainWindow, 0), 1);
    Add("half a line");
    LogVScroll(MainWindow, SB_THUMBPOSITION, 12);
    LogHScroll(MainWindow, SB_THUMBPOSITION, 7);
    LogClear(MainWindow);
    EXPECT_EQ(Session->currentLine, 1);
    EXPECT_EQ(Saved(0), Marker);
    EXPECT_EQ(Columns(1), std::string(LOG_COLUMNS, ' '));
    EXPECT_EQ(Session->cursorColumn, 0);
    EXPECT_EQ(Session->firstUnsaved, 0);
    EXPECT_EQ(Session->firstLine, 0);
    EXPECT_EQ(Session->firstColumn, 0);
    EXPECT_EQ(ClassIcon(), Icon(LOG_ICON_SHORT));
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart + 3);
    for (int i = 2; i < LOG_LINES; i++)
        ASSERT_EQ(Session->lines[i], nullptr);
}

TEST_F(Lifecycle, ClearForgetsWhatLineZeroHeld) {
    Add(std::string(100, 'z') + "\r\n");
    LogClear(MainWindow);
    EXPECT_EQ(Saved(0), Marker);
}

// When line 15999 ends, the log is saved and cleared and the call goes on in line 1.
TEST_F(Lifecycle, FullLogIsSavedClearedAndContinued) {
    std::string path = TempPath("full.log");
    UseLogFile(path);
    AddLines(LOG_LINES - 1);
    ASSERT_EQ(Session->currentLine, LOG_LINES - 1);
    EXPECT_EQ(Add("last\r\nrest", LOG_BLUE), 1);

    EXPECT_EQ(Session->currentLine, 1);
    EXPECT_EQ(Saved(0), Marker);
    EXPECT_EQ(Columns(1).substr(0, 5), "rest ");
    EXPECT_EQ(Session->cursorColumn, 4);
    EXPECT_EQ(Session->firstUnsaved, 0);
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart + 3);

    std::string expected;
    for (int i = 0; i < LOG_LINES - 1; i++)
        expected += "line " + std::to_string(i) + "\r\n";
    expected += "last\r\n";
    EXPECT_EQ(ReadFile(path), expected);

    // The next save starts with the marker.
    Add("\r\n");
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), expected + Marker + "\r\nrest\r\n");
}

// The clear runs all the same; the call gives 0, since the log dropped lines it had taken, and
// the new log says so in red under its marker.
TEST_F(Lifecycle, FullLogIsClearedEvenWhenTheSaveFails) {
    std::string path = TempPath("no/such/folder/full.log");
    UseLogFile(path);
    AddLines(LOG_LINES - 1);
    EXPECT_EQ(Add("last\r\nrest"), 0);
    EXPECT_EQ(Session->currentLine, 2);
    EXPECT_EQ(Saved(0), Marker);
    EXPECT_EQ(Saved(1), "*** 16000 lines discarded without being saved ***");
    EXPECT_EQ(Session->lines[1]->colour, (COLORREF)LOG_RED);
    EXPECT_EQ(Columns(2).substr(0, 5), "rest ");
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart + 4);
    EXPECT_EQ(BoxesShown(),
              std::vector<std::string>{"The log could not be saved to " + path +
                                       ":\nNo such file or directory.\n\nThe lines not saved "
                                       "stay in the log for the next save."});
    // The next call that drops nothing gives 1 again.
    EXPECT_EQ(Add("\r\n"), 1);
}

// Lines that a save had already written are not counted as dropped.
TEST_F(Lifecycle, ClearCountsOnlyTheLinesNoSaveWrote) {
    UseLogFile(TempPath("partly.log"));
    AddLines(3);
    ASSERT_EQ(LogSave(MainWindow, 0), 1);
    AddLines(1, 3);
    Add("not ended");
    LogClear(MainWindow);
    EXPECT_EQ(Session->currentLine, 2);
    EXPECT_EQ(Saved(1), "*** 1 line discarded without being saved ***");
    LogClear(MainWindow);
    EXPECT_EQ(Saved(1), "*** 2 lines discarded without being saved ***");
}

// With the newline flag on, a CR alone ends a line: the marker (and the red line after a clear
// that dropped lines) is still one line each.
TEST_F(Lifecycle, MarkerIsOneLineWhateverTheFlags) {
    Session->newline = 1;
    EXPECT_EQ(LogMark(MainWindow), 1);
    EXPECT_EQ(Session->currentLine, 1);
    EXPECT_EQ(Saved(0), Marker);
    UseLogFile(TempPath("newline.log"));
    ASSERT_EQ(LogSave(MainWindow, 0), 1);
    LogClear(MainWindow);
    EXPECT_EQ(Session->currentLine, 1);
    EXPECT_EQ(Columns(1), std::string(LOG_COLUMNS, ' '));
    Add("x\r");
    LogClear(MainWindow);
    EXPECT_EQ(Session->currentLine, 2);
    EXPECT_EQ(Saved(1), "*** 2 lines discarded without being saved ***");
    EXPECT_EQ(Session->cursorColumn, 0);
}

// A line block that cannot be had: save, clear, try once more.
TEST_F(Lifecycle, FailedLineAllocationSavesClearsAndRetries) {
    std::string path = TempPath("memory.log");
    UseLogFile(path);
    AddLines(3);
    W16FailAllocations(0, 1);
    EXPECT_EQ(Add("four\r\nfive\r\n"), 1);
    EXPECT_EQ(ReadFile(path), "line 0\r\nline 1\r\nline 2\r\nfour\r\n");
    EXPECT_EQ(Session->currentLine, 2);
    EXPECT_EQ(Saved(0), Marker);
    EXPECT_EQ(Saved(1), "five");
    EXPECT_EQ(Beeps(), 0);
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart + 4);
}

// With no memory at all the clear's own marker line fails too; the call still ends, after one
// clear, with 0, and the log works again once memory is back.
TEST_F(Lifecycle, ClearAfterFailedAllocationHappensOncePerCall) {
    std::string path = TempPath("memory.log");
    UseLogFile(path);
    AddLines(3);
    W16FailAllocations(0, -1);
    Session->crashMode = 1;
    EXPECT_EQ(Add("four\r\nfive\r\n"), 0);
    EXPECT_EQ(Beeps(), 2); // the marker's line end and the retry
    EXPECT_EQ(ReadFile(path), "line 0\r\nline 1\r\nline 2\r\nfour\r\n");
    EXPECT_EQ(Session->currentLine, 1);
    EXPECT_EQ(Saved(0), Marker);
    EXPECT_EQ(Session->lines[1], nullptr);
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart + 2);

    // Still no memory: the next call fails at its first character, after its own one clear.
    EXPECT_EQ(Add("six"), 0);
    EXPECT_EQ(Session->currentLine, 1);
    EXPECT_EQ(ReadFile(path), "line 0\r\nline 1\r\nline 2\r\nfour\r\n" + Marker + "\r\n");

    W16FailAllocations(0, 0);
    EXPECT_EQ(Add("seven\r\n"), 1);
    EXPECT_EQ(Saved(1), "seven");
    EXPECT_NE(Session->lines[2], nullptr);
    SessionBlockRelease();
    EXPECT_EQ(W16LiveBlocks(), blocksAtStart);
}
