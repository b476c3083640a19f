// System facts and the clock: defaults, the setters, the environment, and the text forms.
#include "w16/testing.h"
#include "w16/windows.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <string>

namespace {

const char* const FactVariables[] = {"W16_VERSION", "W16_WINFLAGS", "W16_FREESPACE", "W16_CLOCK"};

// Set facts and environment variables last for the whole process. Both are cleared before each
// test, since the caller's environment may already hold some, and after it, so that nothing
// reaches the next one.
class KernelFacts : public ::testing::Test {
  protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        W16ClearFacts();
        for (const char* name : FactVariables)
            unsetenv(name);
    }
};

TEST_F(KernelFacts, Defaults) {
    // The major version is in the low byte and the minor in the high byte, so 0x0A03 reads as
    // 3.10.
    EXPECT_EQ(GetVersion(), 0x0A03u);
    EXPECT_EQ(LOBYTE(GetVersion()), 3);
    EXPECT_EQ(HIBYTE(LOWORD(GetVersion())), 10);
    EXPECT_EQ(GetWinFlags(), DWORD(WF_PMODE | WF_CPU386 | WF_ENHANCED));
    EXPECT_GT(GetFreeSpace(0), 0u) << "MemAvailable of this machine";
}

// Three layers are at work: a value from a setter hides the variable, and the variable hides the
// default. W16ClearFacts removes only the first layer.
TEST_F(KernelFacts, SettersWinOverTheEnvironmentUntilCleared) {
    setenv("W16_VERSION", "3.0", 1);
    setenv("W16_WINFLAGS", "0x8001", 1);
    setenv("W16_FREESPACE", "1535", 1);
    EXPECT_EQ(GetVersion(), 0x0003u);
    EXPECT_EQ(GetWinFlags(), 0x8001u);
    EXPECT_EQ(GetFreeSpace(0), 1535u);

    W16SetVersion(0x0B03);
    W16SetWinFlags(WF_PMODE | WF_STANDARD);
    W16SetFreeSpace(0xFFFFFFFF);
    EXPECT_EQ(GetVersion(), 0x0B03u);
    EXPECT_EQ(GetWinFlags(), DWORD(WF_PMODE | WF_STANDARD));
    EXPECT_EQ(GetFreeSpace(0), 0xFFFFFFFFu);

    W16ClearFacts();
    EXPECT_EQ(GetVersion(), 0x0003u) << "the environment again";
    EXPECT_EQ(GetFreeSpace(0), 1535u);
}

// expected is either the parsed value or, for text that must be ignored, the default.
struct VariableCase {
    const char* name;
    const char* text;
    DWORD expected;
};

std::ostream& operator<<(std::ostream& out, const VariableCase& c) {
    return out << c.name << "=" << c.text;
}

class KernelFactVariables : public KernelFacts,
                            public ::testing::WithParamInterface<VariableCase> {};

TEST_P(KernelFactVariables, ParsesOrIgnores) {
    const VariableCase& c = GetParam();
    setenv(c.name, c.text, 1);
    std::string name = c.name;
    // Whatever is neither the version nor the flags is read through GetFreeSpace, so a case for
    // another variable needs its own branch here.
    DWORD actual = name == "W16_VERSION"    ? GetVersion()
                   : name == "W16_WINFLAGS" ? GetWinFlags()
                                            : GetFreeSpace(0);
    EXPECT_EQ(actual, c.expected) << c.name << "=" << c.text;
}

constexpr DWORD DefaultFlags = WF_PMODE | WF_CPU386 | WF_ENHANCED;

// A single minor digit counts as tens, so "3.1" and "3.10" both give minor 10 (0x0A), while "3.11"
// gives 11 (0x0B). Flags may be decimal or hexadecimal, and one stray character discards the whole
// text. A free space too large for a DWORD becomes its highest value instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelFactVariables,
    ::testing::Values(
        VariableCase{"W16_VERSION", "3.11", 0x0B03}, VariableCase{"W16_VERSION", "3.1", 0x0A03},
        VariableCase{"W16_VERSION", "3.10", 0x0A03}, VariableCase{"W16_VERSION", "4.0", 0x0004},
        VariableCase{"W16_VERSION", "three", 0x0A03}, VariableCase{"W16_VERSION", "3.", 0x0A03},
        VariableCase{"W16_VERSION", "3.111", 0x0A03}, VariableCase{"W16_WINFLAGS", "16", 16},
        VariableCase{"W16_WINFLAGS", "0x20", 0x20},
        VariableCase{"W16_WINFLAGS", "0x", DefaultFlags},
        VariableCase{"W16_WINFLAGS", "-1", DefaultFlags},
        VariableCase{"W16_WINFLAGS", "12k", DefaultFlags},
        VariableCase{"W16_FREESPACE", "1048576", 1048576},
        VariableCase{"W16_FREESPACE", "99999999999", 0xFFFFFFFF}));

TEST_F(KernelFacts, FixedClockGivesTheDateAndTimeTexts) {
    struct Case {
        const char* moment;
        const char* date;
        const char* time;
    };
    // The year keeps two digits, so 2100 appears as 00.
    const Case cases[] = {
        {"1994-03-07 09:05:00", "03/07/94", "09:05:00"},
        {"2005-12-31 23:59:59", "12/31/05", "23:59:59"},
        {"2100-01-01 00:00:00", "01/01/00", "00:00:00"},
    };
    for (const Case& c : cases) {
        W16SetClock(c.moment);
        // Eight characters and the closing null fill these buffers exactly.
        char date[9], time[9];
        EXPECT_EQ(_strdate(date), date);
        EXPECT_STREQ(date, c.date) << c.moment;
        EXPECT_EQ(_strtime(time), time);
        EXPECT_STREQ(time, c.time) << c.moment;
    }
}

TEST_F(KernelFacts, ClockFromTheEnvironmentAndBackToTheRealOne) {
    setenv("W16_CLOCK", "1999-08-02 14:30:07", 1);
    char date[9], time[9];
    EXPECT_STREQ(_strdate(date), "08/02/99");
    EXPECT_STREQ(_strtime(time), "14:30:07");
    W16SetClock("2001-01-02 03:04:05");
    EXPECT_STREQ(_strdate(date), "01/02/01") << "the setter wins";
    // Null removes the clock that was set, and the variable, still in place, counts again.
    W16SetClock(nullptr);
    EXPECT_STREQ(_strdate(date), "08/02/99");

    // With the variable gone, a rejected text can only fall back to the real clock. Its value is
    // unknown, so the loop checks just the shape of the texts.
    unsetenv("W16_CLOCK");
    for (const char* wrong :
         {"1999-08-02", "1999-13-02 14:30:07", "1999-08-02 24:00:00", "not a time"}) {
        W16SetClock(wrong);
        EXPECT_TRUE(std::regex_match(_strdate(date), std::regex(R"(\d\d/\d\d/\d\d)"))) << wrong;
        EXPECT_TRUE(std::regex_match(_strtime(time), std::regex(R"(\d\d:\d\d:\d\d)"))) << wrong;
        // A valid clock is set first to show that a wrong text replaces it with the real time and
        // does not leave it standing.
        W16SetClock("2001-01-02 03:04:05");
        W16SetClock(wrong);
        EXPECT_STRNE(_strtime(time), "03:04:05") << "a wrong text drops the fixed clock: " << wrong;
    }
}

TEST_F(KernelFacts, TickCountMovesForward) {
    DWORD first = GetTickCount();
    DWORD later = first;
    // The counter may stand still between calls, so this repeats until it moves, with a limit that
    // keeps a stuck clock from hanging the test.
    for (int i = 0; i < 1000000 && later == first; ++i)
        later = GetTickCount();
    EXPECT_NE(later, first);
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFF to 0 the difference
    // is 1.
    EXPECT_LT(DWORD(later - first), 1000u);
}

} // namespace
