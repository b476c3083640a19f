// A breakpoint in vexlo holds kessa's stream: kessa's window shows nothing of the held atom and
// what follows it until vexlo's Step, Skip or Kill, while the rest of kessa goes on.
#include "tests/e2e/e2e_fixture.h"

#include <sstream>

namespace e2e {
namespace {

// Kessa's shots between two moments (nanoseconds of the files' times).
std::vector<Shot> Between(const std::vector<Shot>& shots, int64_t from, int64_t to) {
    std::vector<Shot> out;
    for (const Shot& s : shots)
        if (s.written > from && s.written < to) out.push_back(s);
    return out;
}

constexpr int64_t kSettle = 500'000'000; // what a verdict takes to reach kessa's window, at most

TEST_F(EndToEnd, ABreakpointHoldsKessasStreamUntilStepAndEachStepShowsOneAtomMore) {
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    Process vexlo(place, Vexlo, "vexlo",
                  "menu 568\n"
                  "wait 4000\n"
                  "screen $DIR/v-held.pic\n"
                  "click 4176\n"
                  "screen $DIR/v-stepped.pic\n"
                  "wait 2000\n"
                  "screen $DIR/v-held-again.pic\n"
                  "click 4192\n"
                  "wait 2000\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa", ShotScript("k", 45, 200));
    ASSERT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();

    // vexlo held the title atom of the desk's stream, and after Step the next atom of it.
    std::string held = place.Read("v-held.pic");
    ASSERT_TRUE(Has(held, "dialog \"Atom Single Step\""))
        << "kessa did not reach the breakpoint in time\n"
        << held;
    std::string pid = "[pid " + kessa.PidText() + "] ";
    EXPECT_TRUE(Has(held, "combobox 4128 \"" + pid + "form_set_title \\\"Desk ready\\\"\""))
        << held;
    EXPECT_TRUE(Has(held, "static 4256 \"100\"")) << held;
    EXPECT_TRUE(Has(place.Read("v-held-again.pic"),
                    "combobox 4128 \"" + pid + "form_add_text \\\"second line\\\"\""));

    std::vector<Shot> shots = Shots(place, "k");
    int64_t step = WrittenAt(place, "v-stepped.pic"), stepBefore = WrittenAt(place, "v-held.pic");
    int64_t go = WrittenAt(place, "v-held-again.pic");
    ASSERT_GT(step, 0);

    // Before Step: the desk as far as the held atom, never its new title; kessa runs meanwhile.
    std::vector<Shot> before = Between(shots, 0, stepBefore);
    ASSERT_FALSE(before.empty());
    bool sawHeld = false;
    for (const Shot& s : before) {
        std::string text = WindowText(s.picture, KessaWindow);
        EXPECT_FALSE(Has(text, "Desk ready")) << s.name << "\n" << text;
        if (Has(text, "first line") && Has(text, "holding 1 atom")) sawHeld = true;
    }
    EXPECT_TRUE(sawHeld) << "no shot of kessa while the atom was held";

    // After Step: the new title, and the stream held again at the next atom.
    std::vector<Shot> stepped = Between(shots, step + kSettle, go);
    ASSERT_FALSE(stepped.empty());
    for (const Shot& s : stepped) {
        std::string text = WindowText(s.picture, KessaWindow);
        EXPECT_TRUE(Has(text, "Desk ready")) << s.name << "\n" << text;
        EXPECT_FALSE(Has(text, "second line")) << s.name << "\n" << text;
        EXPECT_TRUE(Has(text, "holding 1 atom")) << s.name << "\n" << text;
    }

    // After Go: the whole desk with its trigger.
    std::string last = shots.back().picture;
    EXPECT_TRUE(Has(WindowText(last, KessaWindow), "second line")) << last;
    EXPECT_TRUE(Has(last, "button 1001 \"Go on\"")) << last;
}

// The lines of a headless picture's log shown selected (the window's colour in front).
std::vector<std::string> SelectedLines(const std::string& picture) {
    std::vector<std::string> texts;
    std::string text = WindowText(picture, "window \"Vexlo\"");
    size_t colours = picture.find("\n  colours\n");
    if (colours == std::string::npos) return texts;
    std::istringstream rows(picture.substr(colours + 11));
    for (std::string row; std::getline(rows, row) && row.rfind("    ", 0) == 0;) {
        if (row.find(" #FFFFFF on #") == std::string::npos ||
            row.find(" #FFFFFF on #FFFFFF") != std::string::npos)
            continue;
        std::string number = row.substr(0, row.find('|'));
        size_t at = picture.find("\n" + number + "|");
        if (at != std::string::npos)
            texts.push_back(picture.substr(at + number.size() + 2,
                                           picture.find('\n', at + 1) - at - number.size() - 2));
    }
    return texts;
}

// While kessa's desk is held at a breakpoint the person searches vexlo's log with the keyboard
// alone, then steps and lets it go with the stop's own keys: the held atom and the rest of the
// desk run as after the same buttons.
TEST_F(EndToEnd, TheFindDialogsKeysWorkWhileKessaIsHeldAndTheStopsKeysStillDo) {
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    Process vexlo(place, Vexlo, "vexlo",
                  "menu 568\n"
                  "await \"dialog \\\"Atom Single Step\\\"\" 30000\n"
                  "key Ctrl+F\n"
                  "type 1152 \"desk: building\"\n"
                  "key Enter\n"
                  "screen $DIR/v-found.pic\n"
                  "key Escape\n"
                  "key Enter\n"
                  "await \"form_add_text \\\\\\\"second line\\\\\\\"\\\" sel 0\" 30000\n"
                  "screen $DIR/v-stepped.pic\n"
                  "key Tab\n"
                  "key Space\n"
                  "await gone \"dialog \\\"Atom Single Step\\\"\" 30000\n"
                  "await \"desk: built\" 30000\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa", ShotScript("k", 45, 200));
    ASSERT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();

    std::string found = place.Read("v-found.pic");
    ASSERT_TRUE(Has(found, "dialog \"Find\" active")) << found;
    std::vector<std::string> selected = SelectedLines(found);
    ASSERT_EQ(selected.size(), 1u) << found;
    EXPECT_TRUE(Has(selected[0], "desk: building")) << selected[0];
    // Step, from the keyboard after Find, held the desk at its next atom.
    std::string stepped = place.Read("v-stepped.pic");
    EXPECT_FALSE(Has(stepped, "dialog \"Find\"")) << stepped;
    EXPECT_TRUE(Has(stepped, "button 4176 \"Step\" default focus")) << stepped;

    // Go let the rest of the desk run: its trigger shows in kessa, the log has the end.
    std::string last = Shots(place, "k").back().picture;
    EXPECT_TRUE(Has(WindowText(last, KessaWindow), "second line")) << last;
    EXPECT_TRUE(Has(last, "button 1001 \"Go on\"")) << last;
    EXPECT_TRUE(Has(place.Read("vexlo.log"), "\r\ndesk: built\r\n"));
}

struct VerdictCase {
    const char* name;
    int button;           // the single-step dialog's button pressed at the stop
    bool goAfter;         // then Go at the next stop
    const char* title;    // the desk's title in the end
    bool rest;            // the atoms behind the held one ran
    const char* endTrace; // the trace line of the stream's end record
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << c.name;
}

class Verdicts : public EndToEnd, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdicts, DoWhatTheySayInKessa) {
    const VerdictCase& c = GetParam();
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    std::string script = "menu 568\nmenu 565\nwait 4000\nscreen $DIR/v-held.pic\nclick " +
                         std::to_string(c.button) + "\nwait 1500\n";
    if (c.goAfter) script += "click 4192\nwait 1500\n";
    script += "screen $DIR/v-end.pic\n";
    Process vexlo(place, Vexlo, "vexlo", script);
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa", ShotScript("k", 38, 200));
    ASSERT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();
    ASSERT_TRUE(Has(place.Read("v-held.pic"), "dialog \"Atom Single Step\""))
        << "kessa did not reach the breakpoint in time";
    EXPECT_FALSE(Has(place.Read("v-end.pic"), "dialog \"Atom Single Step\""));

    std::string last = Shots(place, "k").back().picture;
    std::string text = WindowText(last, KessaWindow);
    EXPECT_TRUE(HasLine(text, c.title)) << text;
    EXPECT_FALSE(c.title == std::string("Desk") && Has(text, "Desk ready")) << text;
    EXPECT_TRUE(Has(text, "first line")) << text;
    EXPECT_EQ(Has(text, "second line"), c.rest) << text;
    EXPECT_EQ(Has(last, "button 1001 \"Go on\""), c.rest) << last;
    // Nothing is held any more while vexlo still runs (the ticker's atoms come and go).
    std::vector<Shot> attached = Between(Shots(place, "k"), 0, WrittenAt(place, "v-end.pic"));
    ASSERT_FALSE(attached.empty());
    EXPECT_FALSE(Has(attached.back().picture, "holding")) << attached.back().picture;

    std::string log = place.Read("vexlo.log");
    EXPECT_EQ(Has(log, "\r\ndesk: built\r\n"), c.rest) << log;
    EXPECT_TRUE(Has(log, c.endTrace)) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Verdicts,
    ::testing::Values(VerdictCase{"Skip", 4208, true, "Desk", true, "strm_done <0>"},
                      VerdictCase{"Kill", 4224, false, "Desk", false, "strm_done <2>"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
