// A trace of a million atoms with a log file set: the saved log holds every line of kessa's
// counting stream exactly once and in order, across the saves at each of the log's 75 clears.
#include "tests/e2e/count_log.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr int kPasses = 200000;     // as in million.atoms: 5 atoms a pass
constexpr size_t kLogLines = 16000; // a log's lines, its marker one of them

TEST_F(EndToEnd, ASavedTraceOfAMillionAtomsHoldsEveryLineOnceAndInOrder) {
    place.Profile(VexloProfile() + "[Kessa]\nScenario=" MILLION_SCENARIO "\nCorruptEvery=0\n");
    // vexlo ends once the stream's end shows (and the log is saved at the exit), however long
    // the machine takes for it.
    Process vexlo(place, Vexlo, "vexlo", "menu 565\nawait \"strm_done <0>\" 600000\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa", "wait 600000\n");
    ASSERT_EQ(vexlo.Wait(660000), 0) << vexlo.Errors();
    kessa.Kill();

    std::string text = place.Read("vexlo.log");
    std::vector<std::string> log = LogLinesWithoutMarkers(text);
    ASSERT_EQ(CheckCountLog(log, kPasses), "");
    std::vector<std::string> expected = CountingTrace(kPasses);
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); i++)
        ASSERT_EQ(log[i], expected[i]) << "line " << i + 1 << " (markers not counted)";
    // A marker starts the log and every log after a save at the limit: 16000 lines a log, the
    // marker one of them.
    size_t markers = 0;
    for (size_t at = text.find("%---"); at != std::string::npos; at = text.find("\n%---", at + 1))
        markers++;
    EXPECT_EQ(markers, (expected.size() + kLogLines - 2) / (kLogLines - 1));
}

} // namespace
} // namespace e2e
