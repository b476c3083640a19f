// vexlo may die while it holds one of kessa's atoms: kessa goes on, and finds the next vexlo.
// (kessa dying during a stop: engines_test.cpp.)
#include "tests/e2e/e2e_fixture.h"

#include <memory>

namespace e2e {
namespace {

TEST_F(EndToEnd, VexloKilledDuringAStopLetsKessaCarryOnAndFindTheNextVexlo) {
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    auto first =
        std::make_unique<Process>(place, Vexlo, "vexlo1", "menu 568\nmenu 565\nwait 30000\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa",
                  ShotScript("k", 40, 150) + "click 1001\n" + ShotScript("m", 10, 200));
    ASSERT_TRUE(AwaitShot(place, "k", "holding 1 atom"))
        << NewestShot(place, "k") << first->Errors();
    first->Kill();
    first.reset();

    // kessa's held atom runs, and the rest of the desk after it.
    ASSERT_TRUE(AwaitShot(place, "k", "vexlo: not running"));
    std::string alone = NewestShot(place, "k");
    std::string text = WindowText(alone, KessaWindow);
    EXPECT_TRUE(HasLine(text, "Desk ready")) << text;
    EXPECT_TRUE(Has(text, "second line")) << text;
    EXPECT_TRUE(Has(alone, "button 1001 \"Go on\"")) << alone;

    Process second(place, Vexlo, "vexlo2", "menu 565\nwait 7000\n");
    ASSERT_TRUE(AwaitShot(place, "k", "vexlo: attached"));
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();
    ASSERT_EQ(second.Wait(), 0) << second.Errors();

    // The new vexlo sees kessa's ticker and the answer to the trigger pressed after it came.
    std::string log = place.Read("vexlo.log");
    EXPECT_TRUE(Has(log, "\r\nReg A: ")) << log;
    EXPECT_TRUE(Has(log, "dbg_print \"desk: answered\"")) << log;
    EXPECT_TRUE(Has(log, "\r\ndesk: answered\r\n")) << log;
    EXPECT_FALSE(Has(log, "desk: building")) << log; // that was the first vexlo's
    EXPECT_TRUE(Has(WindowText(NewestShot(place, "m"), KessaWindow), "the service answered"));
}

} // namespace
} // namespace e2e
