// A fixture for the tests of what lists atoms and packets: w16 on the headless display with a
// main window and the real session block, the small atom table of demo.tab, and the log's lines.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atoms/atoms.h"
#include "log/log.h"
#include "w16/testing.h"
#include "w16/windows.h"

struct LogLineSeen {
    std::string text; // as a save writes it, without the line end
    COLORREF colour;
    bool operator==(const LogLineSeen& other) const {
        return text == other.text && colour == other.colour;
    }
};

inline std::ostream& operator<<(std::ostream& out, const LogLineSeen& line) {
    return out << "'" << line.text << "' colour " << std::hex << line.colour << std::dec;
}

inline std::vector<LogLineSeen> Blue(const std::vector<std::string>& texts) {
    std::vector<LogLineSeen> lines;
    for (const std::string& text : texts)
        lines.push_back({text, LOG_BLUE});
    return lines;
}

class LogFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Session != nullptr) SessionBlockRelease();
        AppInstance = W16TestStart("");
        MainWindow = W16TestMainWindow(AppInstance, "test", nullptr);
        ASSERT_NE(MainWindow, 0);
        ASSERT_TRUE(SessionBlockCreate());
        Session->atomDump = 1;
        Session->hexDump = 1;
        // The atoms of tests/decoder/demo.tab.
        if (AtomTable == nullptr) {
            ASSERT_TRUE(AtomTableLoad(DEMO_TABLE));
        }
        IndentLevel = 0;
        CurrentProtocol = 0;
        NestedProtocol = 0;
    }

    void TearDown() override {
        SessionBlockRelease();
        DestroyWindow(MainWindow);
        MainWindow = 0;
    }

    // An empty log, the options on.
    static void ResetLog() {
        SessionBlockRelease();
        ASSERT_TRUE(SessionBlockCreate());
        Session->atomDump = 1;
        Session->hexDump = 1;
    }

    // Every line ended so far; the line still being written must be empty.
    static std::vector<LogLineSeen> Lines() {
        std::vector<LogLineSeen> lines;
        for (int i = 0; i < Session->currentLine; i++) {
            const LogLine* line = Session->lines[i];
            lines.push_back({std::string(line->text, line->length), line->colour});
        }
        EXPECT_EQ(Session->cursorColumn, 0) << "an unended line";
        return lines;
    }
};
