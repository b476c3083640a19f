// A long atom trace with a log file set: the saved log holds every trace line and debug line of
// kessa's counting stream exactly once and in order, across the save at the log's line limit.
#include "tests/e2e/count_log.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr int kPasses = 3000; // as in count.atoms: 18000 lines, past the save at 16000

TEST_F(EndToEnd, ASavedTraceHoldsEveryLineOnceAndInOrder) {
    place.Profile(VexloProfile() + "[Kessa]\nScenario=" COUNT_SCENARIO "\nCorruptEvery=0\n");
    Process vexlo(place, Vexlo, "vexlo", "menu 565\nwait 8000\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa", "wait 5000\n");
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();
    ASSERT_EQ(vexlo.Wait(), 0) << vexlo.Errors();

    // 18003 lines: the log's first marker, and a second after the save at the limit.
    EXPECT_EQ(CheckSavedCountingTrace(place.Read("vexlo.log"), kPasses), "");
}

} // namespace
} // namespace e2e
