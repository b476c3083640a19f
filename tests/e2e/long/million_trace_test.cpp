// A trace of a million atoms with a log file set: the saved log holds every line of kessa's
// counting stream exactly once and in order, across the saves at each of the log's 75 clears.
#include "tests/e2e/count_log.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr int kPasses = 200000; // as in million.atoms: 5 atoms a pass

TEST_F(EndToEnd, ASavedTraceOfAMillionAtomsHoldsEveryLineOnceAndInOrder) {
    place.Profile(VexloProfile() + "[Kessa]\nScenario=" MILLION_SCENARIO "\nCorruptEvery=0\n");
    // vexlo ends once the stream's end shows (and the log is saved at the exit), however long
    // the machine takes for it.
    Process vexlo(place, Vexlo, "vexlo", "menu 565\nawait \"strm_done <0>\" 600000\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa", "wait 600000\n");
    ASSERT_EQ(vexlo.Wait(660000), 0) << vexlo.Errors();
    kessa.Kill();

    EXPECT_EQ(CheckSavedCountingTrace(place.Read("vexlo.log"), kPasses), "");
}

} // namespace
} // namespace e2e
