// The engine lines' time of arrival and source: what the trace, the debug text and the dump
// leave beside each line, and the prefixes the options make of it.
#include "engine_fixture.h"

using namespace enginetest;
namespace standin = keldra::standin;

namespace {

class LineSourceTest : public EngineTest {
  protected:
    // The log's line that holds text, as it shows (prefixes included); "" when none does.
    std::string Shown(const std::string& text) const {
        char shown[LOG_SHOWN_MAX];
        for (int i = 0; i <= Session->currentLine; i++) {
            std::string line(shown, (size_t)LogLineShown(i, shown));
            if (line.find(text) != std::string::npos) return line;
        }
        return "";
    }
};

TEST_F(LineSourceTest, TraceLinesNameTheirStreamAndDebugTextItsEngine) {
    Session->atomTrace = 1;
    standin::RunStream(7, {MakeAtom(7, DemoProtocol, DemoFlag)});
    standin::SendDebugMessage("hello from the engine\r\n");
    LogAddText(MainWindow, LOG_RED, "own line\r\n", 10);
    // Off: every line shows as it was written.
    EXPECT_EQ(Shown("demo_flag"), "demo_flag <no>");
    EXPECT_EQ(Shown("hello"), "hello from the engine");

    Session->showSources = 1;
    EXPECT_EQ(Shown("demo_flag"), "[local stream 7] demo_flag <no>");
    EXPECT_EQ(Shown("hello"), "[local] hello from the engine");
    EXPECT_EQ(Shown("own line"), "own line");

    W16SetClock("1994-03-07 23:59:59");
    Session->timeStamps = 1;
    standin::SendDebugMessage("late\r\n");
    EXPECT_EQ(Shown("late"), "23:59:59.000 [local] late");
    Session->showSources = 0;
    EXPECT_EQ(Shown("late"), "23:59:59.000 late");
    EXPECT_EQ(Shown("own line"), "own line");
    // A line that came before the time was kept has blanks where the time would stand.
    EXPECT_EQ(Shown("hello"), "             hello from the engine");
    W16SetClock(nullptr);
}

// A line takes the source of its first character: an engine text that ends a line the program
// began stays the program's.
TEST_F(LineSourceTest, ALineKeepsTheSourceItStartedWith) {
    Session->showSources = 1;
    LogAddText(MainWindow, LOG_RED, "begun ", 6);
    standin::SendDebugMessage("ended\r\n");
    standin::SendDebugMessage("own\r\n");
    EXPECT_EQ(Shown("begun"), "begun ended");
    EXPECT_EQ(Shown("own"), "[local] own");
}

} // namespace
