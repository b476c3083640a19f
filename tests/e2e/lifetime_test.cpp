// Either program may die while vexlo holds one of kessa's atoms: the other goes on, and a new
// vexlo finds the kessa that is still running.
#include "tests/e2e/e2e_fixture.h"

#include <memory>

namespace e2e {
namespace {

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(EndToEnd, KessaKilledDuringAStopLeavesVexloWorking) {
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    Process vexlo(place, Vexlo, "vexlo",
                  "menu 568\nmenu 565\n"
                  "wait 4500\n"
                  "screen $DIR/v-held.pic\n"
                  "click 4192\n" // Go: the verdict goes nowhere
                  "menu 568\n"
                  "screen $DIR/v-free.pic\n"
                  "wait 3000\n"
                  "menu 524\n"
                  "menu 569\n");
    ASSERT_TRUE(place.AwaitMonitor());
    {
        Process kessa(place, Kessa, "kessa", ShotScript("k", 50, 100));
        ASSERT_TRUE(AwaitShot(place, "k", "holding 1 atom"));
        kessa.Kill();
    }
    ASSERT_TRUE(AwaitFile(place, "v-free.pic"));
    Process again(place, Kessa, "again", "wait 1500\nscreen $DIR/again.pic\n");
    EXPECT_EQ(again.Wait(), 0) << again.Errors();
    ASSERT_EQ(vexlo.Wait(), 0) << vexlo.Errors();

    // The dialog stayed with the person, and closed with Go; every command of the script worked.
    EXPECT_TRUE(Has(place.Read("v-held.pic"), "dialog \"Atom Single Step\""));
    EXPECT_FALSE(Has(place.Read("v-free.pic"), "dialog \"Atom Single Step\""));
    for (const std::string& event : vexlo.Events())
        EXPECT_EQ(event.rfind("error", 0), std::string::npos) << event;

    // The first kessa got as far as the held title; the second one's desk ran through.
    std::string log = place.Read("vexlo.log");
    EXPECT_EQ(Count(log, "form_open <independent> \"Desk\""), 2) << log;
    EXPECT_EQ(Count(log, "form_set_title \"Desk ready\""), 2) << log;
    EXPECT_EQ(Count(log, "form_add_text \"second line\""), 1) << log;
    // The dump after the first kessa's end reads the second one's ring alone; then the command.
    EXPECT_TRUE(Has(log, "*** Starting circular dump ***\r\n")) << log;
    EXPECT_TRUE(Has(log, "*** Cleared Atom Stats by request ***\r\n")) << log;
    EXPECT_TRUE(Has(WindowText(place.Read("again.pic"), "window \"Kessa\""), "second line"));
}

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
    std::string text = WindowText(alone, "window \"Kessa\"");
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
    EXPECT_TRUE(
        Has(WindowText(NewestShot(place, "m"), "window \"Kessa\""), "the service answered"));
}

} // namespace
} // namespace e2e
