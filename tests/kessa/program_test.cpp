// The kessa program on the headless display, without a vexlo: its window, triggers pressed by
// mouse and by keyboard, alerts answered in message boxes, its settings, and its status line.
#include "keldra/pcapng.h"
#include "tests/e2e/programs.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace e2e;

std::string KessaText(const std::string& picture) {
    return WindowText(picture, KessaWindow);
}

class Program : public ::testing::Test {
  protected:
    int Run(const std::string& script, const std::string& profile = "",
            const std::vector<std::string>& arguments = {}) {
        place.Profile(profile);
        Process kessa(place, Kessa, "kessa", script, {}, -1, arguments);
        int status = kessa.Wait();
        events = kessa.Events();
        errors = kessa.Errors();
        return status;
    }
    Place place;
    std::vector<std::string> events;
    std::string errors;
};

TEST_F(Program, ShowsTheServicesWindowAndAClickedTriggerBringsTheAnswer) {
    // The member session's question is answered No.
    ASSERT_EQ(Run("message 7\nwait 1500\nscreen $DIR/main.pic\nclick 1001\nwait 1000\nscreen "
                  "$DIR/mail.pic\n"),
              0)
        << errors;
    std::string main = place.Read("main.pic");
    std::string text = KessaText(main);
    EXPECT_EQ(text.substr(0, text.find("\n\n")), "Kessa Online\n  Welcome back.") << text;
    EXPECT_TRUE(HasLine(text, "  [x] Sound")) << text;
    EXPECT_TRUE(HasLine(text, "  Volume: 7")) << text;
    EXPECT_TRUE(Has(main, "  button 1001 \"Mail\"\n  button 1002 \"News\"\n")) << main;
    EXPECT_TRUE(Has(text, " Link connected  sent ")) << text;
    EXPECT_TRUE(HasLine(text, " vexlo: not running")) << text;
    // The greyed-out range is drawn grey, the window's title white on navy.
    EXPECT_TRUE(Has(main, "     5| 2-10 #808080 on #FFFFFF")) << main;
    EXPECT_TRUE(Has(main, "     0| 0-11 #FFFFFF on #000080")) << main;

    std::string mail = KessaText(place.Read("mail.pic"));
    EXPECT_TRUE(Has(mail, "Inbox\n  - 2 new letters\nNews\n  Nothing new today.\n")) << mail;
    EXPECT_EQ(events,
              (std::vector<std::string>{"messagebox \"Kessa\" \"Read the news now?\" -> 7"}));
}

TEST_F(Program, TheKeyboardMovesAmongTheTriggersAndPressesOne) {
    ASSERT_EQ(Run("wait 1500\n"
                  "key Tab\nscreen $DIR/first.pic\n"
                  "key Tab\nscreen $DIR/second.pic\n"
                  "key Shift+Tab\nscreen $DIR/back.pic\n"
                  "key Enter\nwait 1000\nscreen $DIR/pressed.pic\n"
                  "menu 202\nmenu 201\nwait 500\nscreen $DIR/menu.pic\n"),
              0)
        << errors;
    EXPECT_TRUE(Has(place.Read("first.pic"), "button 1001 \"Mail\" focus"));
    EXPECT_TRUE(Has(place.Read("second.pic"), "button 1002 \"News\" focus"));
    EXPECT_TRUE(Has(place.Read("back.pic"), "button 1001 \"Mail\" focus"));
    EXPECT_TRUE(Has(KessaText(place.Read("pressed.pic")), "Inbox")) << place.Read("pressed.pic");
    // The menu does what the keys do: next trigger (News), press it; the service has no answer
    // for it, so nothing changes but the counters.
    EXPECT_TRUE(Has(place.Read("menu.pic"), "button 1002 \"News\" focus"));
    for (const std::string& event : events)
        EXPECT_EQ(event.rfind("error", 0), std::string::npos) << event;
}

TEST_F(Program, AlertsAreMessageBoxesWhoseAnswerLetsTheStreamGoOn) {
    ASSERT_EQ(Run("message 7\nmessage 6\nmessage\nwait 1500\nscreen $DIR/end.pic\n",
                  std::string("[Kessa]\nScenario=") + ALERTS_SCENARIO + "\n"),
              0)
        << errors;
    // The first answer given (No) goes to the first box, and so on; a box of one button has it.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "messagebox \"Kessa\" \"Go on?\" -> 7",
                          "messagebox \"Kessa\" \"Really?\" -> 6",
                          "messagebox \"Kessa\" \"Something went wrong.\" -> 1",
                      }));
    EXPECT_TRUE(HasLine(KessaText(place.Read("end.pic")), "Answered"));
}

TEST_F(Program, DamagedPacketsShowInTheCountersAndNowhereElse) {
    ASSERT_EQ(Run("wait 3000\nscreen $DIR/main.pic\n", "[Kessa]\nCorruptEvery=3\n"), 0) << errors;
    std::string text = KessaText(place.Read("main.pic"));
    EXPECT_EQ(text.substr(0, text.find("\n\n")), "Kessa Online\n  Welcome back.") << text;
    int sent = 0, received = 0, resent = 0, naks = 0, atoms = 0;
    size_t at = text.find(" Link connected");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at,
                          " Link connected  sent %d  recv %d  resent %d  NAKs %d  atoms %d", &sent,
                          &received, &resent, &naks, &atoms),
              5)
        << text;
    EXPECT_GT(naks, 0) << text;
}

// The command line's values take the place of the profile's keys for one run.
TEST_F(Program, TheCommandLinesSettingsTakeThePlaceOfTheProfilesForThatRun) {
    std::string profile = std::string("[Kessa]\nScenario=") + LONG_SCENARIO + "\n";
    ASSERT_EQ(Run("message 7\nmessage 6\nmessage\nwait 1500\nscreen $DIR/end.pic\n", profile,
                  {"--scenario", ALERTS_SCENARIO, "--record", place.Path("run.pcapng"),
                   "--corrupt-every=0"}),
              0)
        << errors;
    EXPECT_EQ(events.size(), 3u) << "the alerts scenario's three boxes";
    EXPECT_TRUE(HasLine(KessaText(place.Read("end.pic")), "Answered"));
    EXPECT_NE(place.Read("run.pcapng").size(), 0u);
    EXPECT_EQ(place.Read("../config/w16/WIN.INI"), profile) << "the profile is not changed";
}

TEST_F(Program, AnotherProfileIsReadInPlaceOfWIN_INI) {
    std::ofstream(place.Path("other.ini")) << "[Kessa]\nScenario=" << ALERTS_SCENARIO << "\n";
    ASSERT_EQ(Run("message 7\nmessage 6\nmessage\nwait 1500\n", "[Kessa]\nScenario=$DIR/none\n",
                  {"--profile", place.Path("other.ini")}),
              0)
        << errors;
    EXPECT_EQ(events.size(), 3u) << "the alerts of the other profile's scenario";
}

TEST_F(Program, AWrongCommandLineEndsKessaBeforeItStarts) {
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--scenario"}, "option '--scenario' needs a value (FILE)"},
        {{"--wire-delay", "fast"}, "--wire-delay needs a whole number, not 'fast'"},
        {{"--replay-speed", "1234567890"}, "--replay-speed needs a whole number, not '1234567890'"},
        {{"--record", std::string(1024, 'r')}, "--record needs a value of 1 to 1023 characters"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Run("screen $DIR/none.pic\n", "", c.arguments), 2) << c.says;
        EXPECT_EQ(errors, "kessa: " + c.says + "\nTry 'kessa --help'.\n");
        EXPECT_TRUE(events.empty());
        EXPECT_FALSE(place.Exists("none.pic"));
        EXPECT_EQ(place.Read("../config/w16/WIN.INI"), "");
    }
    // At the edge: a number of nine digits and a path of 1023 characters are taken.
    EXPECT_EQ(Run("", "", {"--replay-speed", "123456789", "--record", std::string(1023, 'r')}), 0)
        << errors;
}

TEST_F(Program, AScenarioThatCannotBeReadIsReportedAndKessaDoesNotStart) {
    ASSERT_EQ(Run("screen $DIR/none.pic\n", "[Kessa]\nScenario=$DIR/missing.scenario\n"), 0)
        << errors;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("messagebox \"Kessa\" \"The scenario " + place.Dir() +
                                  "/missing.scenario: No such file or directory",
                              0),
              0u)
        << events[0];
    EXPECT_EQ(place.Read("none.pic"), "");
}

TEST_F(Program, ALongWindowScrollsFollowingItsNewestLinesAndATriggerComesIntoView) {
    ASSERT_EQ(Run("wait 1500\nscreen $DIR/end.pic\nscroll vert top\nscreen $DIR/top.pic\n"
                  "key Tab\nscreen $DIR/trigger.pic\n",
                  std::string("[Kessa]\nScenario=") + LONG_SCENARIO + "\n"),
              0)
        << errors;
    // 44 rows, 24 of them shown above the three status lines.
    std::string end = place.Read("end.pic");
    EXPECT_TRUE(Has(end, "  vscroll 0..20 pos 20\n")) << end;
    std::string text = KessaText(end);
    EXPECT_TRUE(HasLine(text, "Behind the door")) << text;
    EXPECT_FALSE(HasLine(text, "  line 1")) << text;
    EXPECT_TRUE(Has(end, "button 1001 \"At the end\"")) << end;

    std::string top = place.Read("top.pic");
    EXPECT_TRUE(Has(top, "  vscroll 0..20 pos 0\n")) << top;
    EXPECT_EQ(KessaText(top).substr(0, 23), "Long\n  line 1\n  line 2\n");
    EXPECT_FALSE(Has(top, "button 1001")) << top; // scrolled out of sight

    std::string trigger = place.Read("trigger.pic");
    EXPECT_TRUE(Has(trigger, "button 1001 \"At the end\" focus")) << trigger;
}

TEST_F(Program, TheAboutBoxSaysWhatKessaIsAndOkClosesIt) {
    ASSERT_EQ(Run("message 7\nmenu 205\nscreen $DIR/about.pic\nclick 1\nscreen $DIR/after.pic\n"),
              0)
        << errors;
    std::string about = place.Read("about.pic");
    EXPECT_TRUE(Has(about, "dialog \"About Kessa\" active")) << about;
    EXPECT_TRUE(Has(about, "static -1 icon 400")) << about;
    EXPECT_TRUE(Has(about, "button 1 \"OK\" default")) << about;
    EXPECT_FALSE(Has(place.Read("after.pic"), "dialog \"About Kessa\""));
}

TEST_F(Program, WithTheMonitorSwitchedOffKessaNeverLooksForVexlo) {
    ASSERT_EQ(Run("wait 1000\nscreen $DIR/main.pic\n", "[Kessa]\nMonitor=0\n"), 0) << errors;
    EXPECT_TRUE(HasLine(KessaText(place.Read("main.pic")), " vexlo: off"));
}

// File > Record... asks where, records from then on, and Stop Recording ends it; the file is a
// capture of what went by meanwhile.
TEST_F(Program, RecordFromTheMenuWritesACaptureUntilStopped) {
    ASSERT_EQ(Run("message 7\nwait 300\nmenu 206\nsave $DIR/menu.pcapng\nclick 1001\nwait 1000\n"
                  "screen $DIR/on.pic\nmenu 207\nscreen $DIR/off.pic\nwait 2500\n",
                  "[Kessa]\nMonitor=0\n"),
              0)
        << errors;
    EXPECT_TRUE(
        HasLine(KessaText(place.Read("on.pic")), " Recording to " + place.Path("menu.pcapng")))
        << place.Read("on.pic");
    EXPECT_TRUE(Has(place.Read("on.pic"), "item 207 \"&Stop Recording\"\n"));
    std::string off = place.Read("off.pic");
    EXPECT_TRUE(HasLine(KessaText(off), " Recording: off")) << off;
    EXPECT_TRUE(Has(off, "item 207 \"&Stop Recording\" grayed")) << off;
    std::string file = place.Read("menu.pcapng");
    ASSERT_GT(file.size(), 100u);
    EXPECT_EQ(file.substr(0, 4), std::string("\x0A\x0D\x0D\x0A", 4));
    std::vector<keldra::RecordedPacket> packets;
    std::string error;
    ASSERT_TRUE(keldra::ReadPcapngFile(
        place.Path("menu.pcapng"), [&](keldra::RecordedPacket& p) { packets.push_back(p); }, error))
        << error;
    ASSERT_FALSE(packets.empty());
    // Stopped after a second: the heartbeats that came 2 s after the link opened are not in it.
    EXPECT_LT(packets.back().micros - packets.front().micros, 1500000u);
}

// A recording that cannot be made (a folder) is said in the status line; the session goes on.
TEST_F(Program, ARecordingThatCannotStartIsSaidAndTheSessionGoesOn) {
    ASSERT_EQ(Run("wait 1500\nscreen $DIR/main.pic\n", "[Kessa]\nMonitor=0\nRecord=$DIR\n"), 0)
        << errors;
    std::string text = KessaText(place.Read("main.pic"));
    EXPECT_TRUE(HasLine(text, " Recording not started: " + place.Dir() + ": Is a directory"))
        << text;
    EXPECT_TRUE(Has(text, "Welcome back.")) << text;
}

// A replay that cannot be read is refused as a scenario that cannot be: the person asked for it.
TEST_F(Program, AReplayThatCannotBeReadIsReportedAndKessaDoesNotStart) {
    place.Write("bad.pcapng", "IN 5A 0000 0003 00 00 24 0D\n");
    Run("message\n", "[Kessa]\nReplay=$DIR/bad.pcapng\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(
        Has(events[0], "The recording " + place.Path("bad.pcapng") + ": not a pcapng capture"))
        << events[0];
}

} // namespace
