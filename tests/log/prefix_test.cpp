// The prefixes of engine lines at their widest: what the view scrolls to, and the save, which
// writes each line whole with its prefixes and CR LF across its batches.
#include "log_fixture.h"

#include <string>

namespace {

class Prefixes : public LogTest {
  protected:
    void TearDown() override {
        LogRestoreSource(LogSource{LOG_SOURCE_NONE, 0, 0, 0});
        W16SetClock(nullptr);
        LogTest::TearDown();
    }
    std::string Shown(int index) const {
        char shown[LOG_SHOWN_MAX];
        return std::string(shown, (size_t)LogLineShown(index, shown));
    }
};

TEST_F(Prefixes, TheWidestPrefixFillsItsRoomExactly) {
    W16SetClock("1994-03-07 23:59:59");
    Session->timeStamps = 1;
    Session->showSources = 1;
    LogSetSource(LOG_SOURCE_STREAM, 0xFFFFFFFF, 0, 0xFFFFFFFF);
    Add(std::string(LOG_COLUMNS, 'x') + "\r\n");
    LogSetSource(LOG_SOURCE_STREAM, 1, 0xFFFFFFFF, 0xFFFFFFFF);
    Add("y\r\n");
    std::string widest = "23:59:59.000 [engine 4294967295 stream 4294967295] ";
    ASSERT_EQ(widest.size(), (size_t)LOG_PREFIX_MAX);
    EXPECT_EQ(Shown(0), widest + std::string(LOG_COLUMNS, 'x'));
    EXPECT_EQ(Shown(1), "23:59:59.000 [pid 4294967295 stream 4294967295] y");
    EXPECT_EQ(LogShownWidth(), LOG_COLUMNS + LOG_PREFIX_MAX);

    // The horizontal bar reaches the last column of the widest line, and no further.
    SetView(40, 10);
    int low = 0, high = 0;
    GetScrollRange(MainWindow, SB_HORZ, &low, &high);
    EXPECT_EQ(high, LOG_COLUMNS + LOG_PREFIX_MAX - 1);
    LogHScroll(MainWindow, SB_BOTTOM, 0);
    EXPECT_EQ(Session->firstColumn, LOG_COLUMNS + LOG_PREFIX_MAX - 1 - 40);
    LogHScroll(MainWindow, SB_LINEDOWN, 0);
    EXPECT_EQ(Session->firstColumn, LOG_COLUMNS + LOG_PREFIX_MAX - 1 - 40);

    // Off, the view is the 128 columns it always was.
    Session->timeStamps = 0;
    Session->showSources = 0;
    SetView(40, 10);
    GetScrollRange(MainWindow, SB_HORZ, &low, &high);
    EXPECT_EQ(high, LOG_COLUMNS - 1);
    EXPECT_EQ(Shown(0), std::string(LOG_COLUMNS, 'x'));
}

// Full lines with the widest prefixes, more than one write's worth: each in the file once,
// whole, in order.
TEST_F(Prefixes, TheSaveWritesEveryWidestLineWhole) {
    W16SetClock("1994-03-07 09:05:00");
    Session->timeStamps = 1;
    Session->showSources = 1;
    std::string path = TempPath("wide.log");
    UseLogFile(path);
    const int lines = 1000;
    std::string expected;
    for (int i = 0; i < lines; i++) {
        LogSetSource(LOG_SOURCE_STREAM, 0xFFFFFFFF, 0, 0xFFFFFFFF);
        std::string text = std::to_string(i) + std::string(LOG_COLUMNS, '-');
        text.resize(LOG_COLUMNS);
        Add(text + "\r\n");
        expected += "09:05:00.000 [engine 4294967295 stream 4294967295] " + text + "\r\n";
    }
    LogRestoreSource(LogSource{LOG_SOURCE_NONE, 0, 0, 0});
    ASSERT_EQ(LogSave(MainWindow, 0), 1);
    std::string saved = ReadFile(path);
    ASSERT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);
}

} // namespace
