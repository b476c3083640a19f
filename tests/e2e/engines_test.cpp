// vexlo serves every kessa of its user at once: a stop holds one stream of one engine, equal
// stream ids of two kessas are two streams, and a kessa that dies during a stop ends its streams
// for vexlo, so that single stepping goes on as if they had ended.
#include "tests/e2e/e2e_fixture.h"

#include <csignal>

namespace e2e {
namespace {

const char* const kDialog = "dialog \"Atom Single Step\"";

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The single-step dialog's history shows, as its selected line, this atom of kessa `k` (after
// its process id, and the indentation the trace has reached), with `tail` after the line.
bool Shows(const std::string& picture, const Process& k, const std::string& atom,
           const std::string& tail) {
    std::string head = "  combobox 4128 \"[pid " + k.PidText() + "] ";
    for (size_t at = picture.find(head); at != std::string::npos; at = picture.find(head, at + 1)) {
        std::string line =
            picture.substr(at + head.size(), picture.find('\n', at) - at - head.size());
        size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos && line.compare(text, atom.size(), atom) == 0 &&
            line.find(tail, text + atom.size()) != std::string::npos)
            return true;
    }
    return false;
}

const char* const kTitle = "form_set_title \\\"Desk ready\\\"\"";
const char* const kSecondLine = "form_add_text \\\"second line\\\"\"";

void ExpectNoScriptErrors(const Process& p) {
    for (const std::string& event : p.Events())
        EXPECT_EQ(event.rfind("error", 0), std::string::npos) << event;
}

TEST_F(EndToEnd, TwoKessasWithTheSameStreamIdsAreSteppedApart) {
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    Process vexlo(place, Vexlo, "vexlo",
                  // Crash mode saves the log at every line, for the test to read.
                  "menu 568\nmenu 565\nmenu 521\n"
                  "await \"dialog \\\"Atom Single Step\\\"\"\n"
                  "screen $DIR/v-held.pic\n"
                  "await file $DIR/b-ended\n"
                  "screen $DIR/v-after-b.pic\n"
                  "click 4176\n"
                  "await \"sel 0 of 2\"\n"
                  "screen $DIR/v-stepped.pic\n"
                  "click 4192\n"
                  "await file $DIR/a-done\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process a(place, Kessa, "a", "await \"second line\"\nscreen $DIR/a-end.pic\n");
    ASSERT_TRUE(AwaitFile(place, "v-held.pic", {}, 60000)) << vexlo.Errors();
    Process b(place, Kessa, "b",
              "await \"second line\"\nscreen $DIR/b-end.pic\nawait file $DIR/a-done\n");
    // The second kessa's stream 100 has run through and ended (no other stream ends so soon).
    ASSERT_TRUE(AwaitFile(
        place, "vexlo.log", [](const std::string& log) { return Has(log, "strm_done <0>"); },
        60000))
        << place.Read("vexlo.log") << vexlo.Errors() << b.Errors();
    place.Write("b-ended", "");
    ASSERT_TRUE(AwaitFile(place, "a-end.pic", {}, 60000));
    place.Write("a-done", "");
    EXPECT_EQ(a.Wait(60000), 0) << a.Errors();
    EXPECT_EQ(b.Wait(60000), 0) << b.Errors();
    ASSERT_EQ(vexlo.Wait(60000), 0) << vexlo.Errors();
    ExpectNoScriptErrors(vexlo);

    // The first kessa's title stops; the second one's desk runs through it without a stop.
    std::string held = place.Read("v-held.pic");
    EXPECT_TRUE(Shows(held, a, kTitle, " sel 0 of 1")) << held;
    EXPECT_TRUE(Has(held, "static 4256 \"100\"")) << held;
    std::string bEnd = WindowText(place.Read("b-end.pic"), KessaWindow);
    EXPECT_TRUE(HasLine(bEnd, "Desk ready")) << bEnd;
    EXPECT_TRUE(Has(bEnd, "second line")) << bEnd;

    // The end of its stream 100 closed nothing and stopped nothing: the stop is still the
    // first kessa's, and Step shows that kessa's next atom only.
    std::string after = place.Read("v-after-b.pic");
    EXPECT_TRUE(Has(after, kDialog)) << after;
    EXPECT_TRUE(Shows(after, a, kTitle, " sel 0 of 1")) << after;
    std::string stepped = place.Read("v-stepped.pic");
    EXPECT_TRUE(Shows(stepped, a, kSecondLine, " sel 0 of 2")) << stepped;
    EXPECT_TRUE(Has(stepped, "static 4256 \"100\"")) << stepped;
    EXPECT_TRUE(Has(WindowText(place.Read("a-end.pic"), KessaWindow), "second line"));
}

struct KilledCase {
    const char* name;
    int button;      // pressed while kessa is frozen, before it is killed; 0 for none
    bool dialogLeft; // the dialog is still open after the press
};

void PrintTo(const KilledCase& c, std::ostream* out) {
    *out << c.name;
}

class KilledDuringAStop : public EndToEnd, public ::testing::WithParamInterface<KilledCase> {};

// kessa is stopped (SIGSTOP) so that the press cannot reach it, then killed: vexlo must not
// wait for an atom or an end record that will never come.
TEST_P(KilledDuringAStop, EndsItsStreamsAndTheNextKessaStopsAtItsBreakpoint) {
    const KilledCase& c = GetParam();
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    std::string press = c.button ? "click " + std::to_string(c.button) + "\n" : "";
    Process vexlo(place, Vexlo, "vexlo",
                  "menu 568\nmenu 565\n"
                  "await \"dialog \\\"Atom Single Step\\\"\"\n"
                  "screen $DIR/v-held.pic\n"
                  "await file $DIR/frozen\n" +
                      press +
                      "screen $DIR/v-pressed.pic\n"
                      "await file $DIR/killed\n"
                      "await gone \"dialog \\\"Atom Single Step\\\"\"\n"
                      "screen $DIR/v-free.pic\n"
                      "await \"dialog \\\"Atom Single Step\\\"\"\n"
                      "screen $DIR/v-second.pic\n"
                      "click 4192\n"
                      "await file $DIR/done\n"
                      "menu 524\n"
                      "menu 569\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process first(place, Kessa, "first", "wait 120000\n");
    ASSERT_TRUE(AwaitFile(place, "v-held.pic", {}, 60000)) << vexlo.Errors();
    first.Signal(SIGSTOP);
    place.Write("frozen", "");
    ASSERT_TRUE(AwaitFile(place, "v-pressed.pic", {}, 60000));
    first.Kill();
    place.Write("killed", "");
    ASSERT_TRUE(AwaitFile(place, "v-free.pic", {}, 60000)) << vexlo.Errors();
    // The second kessa outlives vexlo, so that the log holds only the first one's end.
    Process second(place, Kessa, "second",
                   "await \"second line\"\nscreen $DIR/second.pic\nawait file $DIR/vexlo-ended\n");
    ASSERT_TRUE(AwaitFile(place, "second.pic", {}, 60000));
    place.Write("done", "");
    ASSERT_EQ(vexlo.Wait(60000), 0) << vexlo.Errors();
    place.Write("vexlo-ended", "");
    EXPECT_EQ(second.Wait(60000), 0) << second.Errors();
    ExpectNoScriptErrors(vexlo);

    EXPECT_TRUE(Shows(place.Read("v-held.pic"), first, kTitle, " sel 0 of 1"));
    EXPECT_EQ(Has(place.Read("v-pressed.pic"), kDialog), c.dialogLeft);
    // The second kessa stopped first at its breakpoint, in a dialog of its own.
    std::string second1 = place.Read("v-second.pic");
    EXPECT_TRUE(Shows(second1, second, kTitle, " sel 0 of 1")) << second1;
    EXPECT_TRUE(Has(WindowText(place.Read("second.pic"), KessaWindow), "second line"));

    // Both streams of the killed kessa (the desk and the ticker) ended for vexlo, said so in
    // the trace; the dump afterwards reads the second kessa's ring, and the command after it
    // works.
    std::string log = place.Read("vexlo.log");
    EXPECT_EQ(Count(log, "strm_done <4>"), 2) << log;
    EXPECT_TRUE(Has(log, "*** Starting circular dump ***\r\n")) << log;
    EXPECT_TRUE(Has(log, "*** Cleared Atom Stats by request ***\r\n")) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledDuringAStop,
                         ::testing::Values(KilledCase{"Held", 0, true},
                                           KilledCase{"AfterStep", 4176, true},
                                           KilledCase{"AfterKill", 4224, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
