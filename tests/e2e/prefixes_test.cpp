// Time Stamps and Show Sources with two kessas: every line an engine's text, atom or dump adds
// starts with the time it came and the engine's process id (and, for the trace, its stream),
// so that the two can be told apart in the saved log; vexlo's own lines carry nothing.
#include "tests/e2e/e2e_fixture.h"

#include <regex>
#include <set>
#include <sstream>

namespace e2e {
namespace {

TEST_F(EndToEnd, EngineLinesStartWithTheirTimeAndSourceInTheSavedLog) {
    place.Profile(VexloProfile() + "TimeStamps=1\nShowSources=1\n" + KessaProfile());
    Process vexlo(place, Vexlo, "vexlo",
                  "menu 565\nawait file $DIR/a-built\nawait file $DIR/b-built\n"
                  "menu 524\nscreen $DIR/dumped.pic\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process a(place, Kessa, "a",
              "await \"second line\"\nscreen $DIR/a-built\nawait file $DIR/dumped.pic\n");
    Process b(place, Kessa, "b",
              "await \"second line\"\nscreen $DIR/b-built\nawait file $DIR/dumped.pic\n");
    ASSERT_EQ(vexlo.Wait(60000), 0) << vexlo.Errors();
    ASSERT_EQ(a.Wait(), 0) << a.Errors();
    ASSERT_EQ(b.Wait(), 0) << b.Errors();

    const std::set<std::string> pids = {a.PidText(), b.PidText()};
    const std::regex engineLine(
        R"(([0-2][0-9]):([0-5][0-9]):([0-5][0-9])\.([0-9]{3}) \[pid ([0-9]+)( stream ([0-9]+))?\] (.*))");
    std::set<std::string> debugFrom, traceFrom, dumpFrom;
    std::vector<std::string> log = LinesOf(place.Read("vexlo.log"));
    bool inDump = false;
    for (const std::string& line : log) {
        std::smatch m;
        if (line == "*** Starting circular dump ***") inDump = true;
        if (line.rfind("%---", 0) == 0 || line == "*** Starting circular dump ***" || line.empty())
            continue; // vexlo's own lines, and the blank line that closes a listing
        ASSERT_TRUE(std::regex_match(line, m, engineLine)) << "no prefix: " << line;
        EXPECT_LT(std::stoi(m[1]), 24) << line;
        std::string pid = m[5], text = m[8];
        EXPECT_TRUE(pids.count(pid)) << line;
        bool stream = m[6].matched;
        if (text == "desk: building") {
            EXPECT_FALSE(stream) << line;
            debugFrom.insert(pid);
        }
        // A traced atom read from the socket after the dump began still names its stream (on a
        // busy machine the trace of the desk is often read only then); the dump's own lines,
        // its packets' atoms too, name the engine alone.
        if (inDump && !stream) {
            if (text.rfind("Circ: ", 0) == 0) dumpFrom.insert(pid);
            continue;
        }
        if (inDump) {
            EXPECT_EQ(text.rfind("Circ: ", 0), std::string::npos) << line;
        }
        if (text == "dbg_print \"desk: building\"") {
            EXPECT_TRUE(stream) << line;
            traceFrom.insert(pid);
        }
    }
    EXPECT_EQ(debugFrom, pids);
    EXPECT_EQ(traceFrom, pids);
    EXPECT_EQ(dumpFrom, pids);
}

} // namespace
} // namespace e2e
