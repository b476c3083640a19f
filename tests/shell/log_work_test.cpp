// The log as people work with it, through vexlo's script on the headless display: lines
// selected with the mouse and the keyboard and copied to the clipboard, Find, the highlight
// rules and the prefix options.
#include "vexlo_run.h"

#include <gtest/gtest.h>

using namespace vexlotest;

namespace {

const char ClearStats[] = "menu 569\n"; // adds the red line below
const std::string ClearLine = "*** Cleared Atom Stats by request ***";
// Three red lines after the marker: the log is M (line 0), C, C, C (lines 1 to 3).
const std::string ThreeLines = std::string(ClearStats) + ClearStats + ClearStats;
// The log font is 12 pixels high on the headless display: row r of the client area.
std::string Row(int r) {
    return std::to_string(5) + " " + std::to_string(r * 12 + 3);
}

std::string Clipboard(const VexloResult& result, const std::string& picture) {
    std::string text = result.File(picture);
    size_t at = text.find("\nclipboard ");
    if (at == std::string::npos) return "(none)";
    size_t end = text.find('\n', at + 1);
    return text.substr(at + 11, end - at - 11);
}

// The clipboard line of a picture: the text quoted, its line feeds as \n.
std::string Quoted(std::initializer_list<std::string> lines) {
    std::string all = "\"";
    for (const std::string& line : lines)
        all += line + "\\n";
    return all + "\"";
}

std::string Marker() {
    // The marker's % signs stand as they are in a quoted picture text.
    return MarkerLine;
}

struct CopyCase {
    const char* name;
    std::string actions; // after the three lines
    std::string clipboard;
};

void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << c.name;
}

class Copy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(Copy, PutsTheChosenLinesOnTheClipboard) {
    const CopyCase& c = GetParam();
    VexloResult result = RunVexlo(VexloRun(ThreeLines + c.actions + "screen copy.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(Clipboard(result, "copy.pic"), c.clipboard);
}

const std::string M = Marker(), C = ClearLine;

INSTANTIATE_TEST_SUITE_P(
    Selections, Copy,
    ::testing::Values(
        CopyCase{"a click selects its line",
                 "mouse down " + Row(1) + "\nmouse up " + Row(1) + "\nmenu 571\n", Quoted({C})},
        CopyCase{"a drag down selects every line it passes",
                 "mouse down " + Row(0) + "\nmouse move " + Row(2) + "\nmouse up " + Row(2) +
                     "\nmenu 571\n",
                 Quoted({M, C, C})},
        CopyCase{"a drag up the same",
                 "mouse down " + Row(2) + "\nmouse move " + Row(0) + "\nmouse up " + Row(0) +
                     "\nmenu 571\n",
                 Quoted({M, C, C})},
        CopyCase{"a move without the button selects nothing",
                 "mouse down " + Row(1) + "\nmouse up " + Row(1) + "\nmouse move " + Row(3) +
                     "\nmenu 571\n",
                 Quoted({C})},
        CopyCase{"Shift and a click extend from the line clicked before",
                 "mouse down " + Row(0) + "\nmouse up " + Row(0) + "\nmouse down " + Row(2) +
                     " shift\nmouse up " + Row(2) + "\nmenu 571\n",
                 Quoted({M, C, C})},
        CopyCase{"a click below the last line takes the last line",
                 "mouse down 5 400\nmouse up 5 400\nmouse down " + Row(0) + " shift\nmenu 571\n",
                 Quoted({M, C, C, C})},
        CopyCase{"Shift+Down extends from a click, Ctrl+C copies",
                 "mouse down " + Row(0) + "\nmouse up " + Row(0) +
                     "\nkey Shift+Down\nkey Shift+Down\nkey Ctrl+C\n",
                 Quoted({M, C, C})},
        CopyCase{"Shift+Up starts at the last line when nothing is selected; Ctrl+Insert",
                 "key Shift+Up\nkey Shift+Up\nkey Ctrl+Insert\n", Quoted({C, C, C})},
        CopyCase{"Shift+Home and Shift+End reach the ends",
                 "mouse down " + Row(2) + "\nkey Shift+Home\nkey Ctrl+C\n", Quoted({M, C, C})},
        CopyCase{"Shift+Page Down stops at the last line",
                 "mouse down " + Row(1) + "\nkey Shift+PageDown\nkey Ctrl+C\n", Quoted({C, C, C})},
        CopyCase{"Down without Shift scrolls and keeps the selection",
                 "mouse down " + Row(1) + "\nkey Down\nmenu 571\n", Quoted({C})},
        CopyCase{"Edit > Select All", "menu 572\nmenu 571\n", Quoted({M, C, C, C})},
        CopyCase{"Ctrl+A", "key Ctrl+A\nkey Ctrl+C\n", Quoted({M, C, C, C})},
        CopyCase{"with nothing selected the cursor's line (the last written)", "menu 571\n",
                 Quoted({C})},
        CopyCase{"Escape drops the selection", "menu 572\nkey Escape\nmenu 571\n", Quoted({C})},
        CopyCase{"New clears the selection with the log", "menu 572\nmenu 560\nmenu 571\n",
                 Quoted({M})},
        CopyCase{"no copy, no clipboard", "menu 572\n", "(none)"}));

// Selected lines show inverted: the line's colour behind, the window's colour in front; the
// others stay as they were.
TEST(Selection, ShowsInverted) {
    VexloResult result = RunVexlo(VexloRun(ThreeLines + "mouse down " + Row(1) + "\nmouse move " +
                                           Row(2) + "\nscreen sel.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string colours = PictureBlock(result.File("sel.pic"), "  colours");
    EXPECT_NE(colours.find("   0| 0-105 #FF0000 on #FFFFFF\n"), std::string::npos) << colours;
    EXPECT_NE(colours.find("   1| 0-105 #FFFFFF on #FF0000\n"), std::string::npos) << colours;
    EXPECT_NE(colours.find("   2| 0-105 #FFFFFF on #FF0000\n"), std::string::npos) << colours;
    EXPECT_NE(colours.find("   3| 0-105 #FF0000 on #FFFFFF\n"), std::string::npos) << colours;
}

// A drag below the window scrolls the log a line at a time, so that lines out of view can be
// selected.
TEST(Selection, DragPastTheBottomScrolls) {
    std::string lines;
    for (int i = 0; i < 40; i++)
        lines += ClearStats;
    VexloResult result = RunVexlo(VexloRun(lines + "key Home\nmouse down " + Row(0) +
                                           "\nmouse move 5 440\nmouse move 5 441\n"
                                           "screen drag.pic\nmenu 571\nscreen copied.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    // 36 rows show; the two moves below them select through lines 36 and 37.
    EXPECT_NE(result.File("drag.pic").find("vscroll 0..5 pos 2\n"), std::string::npos)
        << result.File("drag.pic");
    std::string clipboard = Clipboard(result, "copied.pic");
    int lineFeeds = 0;
    for (size_t at = clipboard.find("\\n"); at != std::string::npos;
         at = clipboard.find("\\n", at + 2))
        lineFeeds++;
    EXPECT_EQ(lineFeeds, 38);
}

// ---- Find.

std::string FindDialog(const VexloResult& result, const std::string& picture) {
    return PictureBlock(result.File(picture), "dialog \"Find\"");
}

TEST(Find, TheDialogAsksWhatCaseAndDirection) {
    VexloResult result = RunVexlo(VexloRun(ThreeLines + "menu 573\nscreen find.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string dialog = FindDialog(result, "find.pic");
    EXPECT_NE(dialog.find("  edit 1152 \"\" focus\n"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("  checkbox 1041 \"Match &case\"\n"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("  radio 1056 \"&Up\"\n"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("  radio 1057 \"&Down\" checked\n"), std::string::npos) << dialog;
    // Nothing to find yet: Find Next waits for a text.
    EXPECT_NE(dialog.find("  button 1 \"&Find Next\" default disabled\n"), std::string::npos)
        << dialog;
    // The dialog is modeless: the log's menu still works under it.
    EXPECT_NE(result.File("find.pic").find("window \"Vexlo\" class VexloWndClass main"),
              std::string::npos);
}

struct FindCase {
    const char* name;
    std::string actions; // with the dialog open on the three lines and a Mark line (line 4)
    int selected;        // the line shown selected at the end, -1 for none
    int notFound;        // "Cannot find" boxes
};

void PrintTo(const FindCase& c, std::ostream* out) {
    *out << c.name;
}

class Finding : public ::testing::TestWithParam<FindCase> {};

TEST_P(Finding, SelectsTheLineFoundOrSaysItIsNot) {
    const FindCase& c = GetParam();
    VexloResult result =
        RunVexlo(VexloRun(ThreeLines + "menu 562\nmenu 573\n" + c.actions + "screen found.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string colours = PictureBlock(result.File("found.pic"), "  colours");
    for (int row = 0; row <= 4; row++) {
        bool inverted =
            colours.find(std::string(row < 10 ? "   " : "  ") + std::to_string(row) + "| 0-") !=
                std::string::npos &&
            colours.find(std::to_string(row) + "| 0-105 #FFFFFF on #FF0000") != std::string::npos;
        EXPECT_EQ(inverted, row == c.selected) << "row " << row << "\n" << colours;
    }
    int boxes = 0;
    for (const std::string& e : result.events)
        if (e.rfind("messagebox \"Vexlo\" \"Cannot find \\\"", 0) == 0) boxes++;
    EXPECT_EQ(boxes, c.notFound);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Finding,
    ::testing::Values(
        FindCase{"down from the top, case-blind", "type 1152 \"cleared\"\nclick 1\n", 1, 0},
        FindCase{"each Find Next goes on", "type 1152 \"cleared\"\nclick 1\nclick 1\n", 2, 0},
        FindCase{"Enter presses Find Next", "type 1152 \"cleared\"\nkey Enter\nkey Enter\n", 2, 0},
        FindCase{"past the last match it is not found and the selection stays",
                 "type 1152 \"cleared\"\nclick 1\nclick 1\nclick 1\nclick 1\n", 3, 1},
        FindCase{"match case finds no lower-case text",
                 "type 1152 \"cleared\"\nclick 1041\nclick 1\n", -1, 1},
        FindCase{"match case finds the text as written",
                 "type 1152 \"Cleared\"\nclick 1041\nclick 1\n", 1, 0},
        FindCase{"up from the bottom", "type 1152 \"cleared\"\nclick 1056\nclick 1\n", 3, 0},
        FindCase{"up from a selection",
                 "mouse down " + Row(2) + "\ntype 1152 \"cleared\"\nclick 1056\nclick 1\n", 1, 0},
        FindCase{"F3 goes on down after the dialog is closed",
                 "type 1152 \"cleared\"\nclick 1\nclick 2\nkey F3\n", 2, 0},
        FindCase{"Shift+F3 goes on up",
                 "type 1152 \"cleared\"\nclick 1\nclick 1\nclick 1\nclick "
                 "2\nkey Shift+F3\n",
                 2, 0},
        FindCase{"Escape closes the dialog, F3 finds the marker's text",
                 "type 1152 \"%---\"\nkey Escape\nkey F3\n", 0, 0},
        FindCase{"an empty text finds nothing and says nothing (Enter only beeps)", "key Enter\n",
                 -1, 0}));

// F3 before anything was asked opens the dialog; Escape closes it and the log is as before.
TEST(Find, F3WithNothingAskedOpensTheDialogAndEscapeClosesIt) {
    VexloResult result = RunVexlo(VexloRun(ThreeLines + "key F3\nscreen open.pic\nkey "
                                                        "Escape\nscreen closed.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(FindDialog(result, "open.pic"), "");
    EXPECT_EQ(FindDialog(result, "closed.pic"), "");
    EXPECT_NE(result.File("closed.pic").find("window \"Vexlo\" class VexloWndClass main active"),
              std::string::npos);
}

// The line found is scrolled into view: a log scrolled to its end shows the marker again.
TEST(Find, TheLineFoundComesIntoView) {
    std::string lines;
    for (int i = 0; i < 60; i++)
        lines += ClearStats;
    VexloResult result = RunVexlo(VexloRun(lines + "screen end.pic\nmenu 573\ntype 1152 "
                                                   "\"%---\"\nclick 1\nscreen found.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.File("end.pic").find("vscroll 0..25 pos 25\n"), std::string::npos);
    EXPECT_NE(result.File("found.pic").find("vscroll 0..25 pos 0\n"), std::string::npos);
    std::string text = PictureBlock(result.File("found.pic"), "  text");
    EXPECT_NE(text.find("   0|" + M), std::string::npos) << text;
}

// ---- Highlights.

std::string Colours(const VexloResult& result, const std::string& picture) {
    return PictureBlock(result.File(picture), "  colours");
}

// Rules come from the dialog: the first that a line holds gives it its colour; lines that no
// rule matches keep theirs; the rules go to WIN.INI.
TEST(Highlight, FirstRuleThatALineHoldsGivesItsColour) {
    VexloResult result =
        RunVexlo(VexloRun(ThreeLines + "menu 562\nmenu 578\n"
                                       "type 4400 \"nothing here\"\npick 4402 \"Lime\"\n"
                                       "type 4404 \"cleared\"\npick 4406 \"Green\"\n"
                                       "type 4408 \"Atom\"\npick 4410 \"Blue\"\n"
                                       "type 4412 \"%\"\nclick 4413\npick 4414 \"Purple\"\n"
                                       "click 1\nscreen lit.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string colours = Colours(result, "lit.pic");
    EXPECT_NE(colours.find("   0| 0-105 #800080 on #FFFFFF\n"), std::string::npos) << colours;
    EXPECT_NE(colours.find("   1| 0-105 #008000 on #FFFFFF\n"), std::string::npos) << colours;
    EXPECT_NE(colours.find("   3| 0-105 #008000 on #FFFFFF\n"), std::string::npos) << colours;
    EXPECT_NE(colours.find("   4| 0-105 #800080 on #FFFFFF\n"), std::string::npos) << colours;
    EXPECT_NE(result.profile.find("Highlight1=#00FF00,0,nothing here\n"
                                  "Highlight2=#008000,0,cleared\n"
                                  "Highlight3=#0000FF,0,Atom\n"
                                  "Highlight4=#800080,1,%\n"),
              std::string::npos)
        << result.profile;
    EXPECT_EQ(result.profile.find("Highlight5"), std::string::npos);
}

// A rule cleared in the dialog leaves no key; Cancel changes nothing.
TEST(Highlight, ClearedRuleGoesAndCancelKeepsTheRules) {
    VexloResult result =
        RunVexlo(VexloRun(ThreeLines + "menu 578\ntype 4400 \"\"\nclick 1\nmenu 578\ntype 4404 "
                                       "\"Atom\"\nclick 2\nscreen plain.pic\n",
                          std::string(LogToFolder) + "Highlight1=#008000,0,cleared\n"
                                                     "Highlight2=#0000FF,0,Atom\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.profile.find("Highlight1"), std::string::npos) << result.profile;
    EXPECT_NE(result.profile.find("Highlight2=#0000FF,0,Atom\n"), std::string::npos);
    EXPECT_NE(Colours(result, "plain.pic").find("   1| 0-105 #0000FF on #FFFFFF\n"),
              std::string::npos);
}

struct ProfileRule {
    const char* name;
    std::string value;
    bool lit;  // the three red lines are drawn green
    bool kept; // the dialog shows the rule
};

void PrintTo(const ProfileRule& c, std::ostream* out) {
    *out << c.name;
}

class RuleInProfile : public ::testing::TestWithParam<ProfileRule> {};

TEST_P(RuleInProfile, IsReadOnlyWhenWhole) {
    const ProfileRule& c = GetParam();
    VexloResult result =
        RunVexlo(VexloRun(ThreeLines + "screen log.pic\nmenu 578\nscreen dialog.pic\nclick 2\n",
                          std::string(LogToFolder) + "Highlight1=" + c.value + "\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    bool lit =
        Colours(result, "log.pic").find("   1| 0-105 #008000 on #FFFFFF\n") != std::string::npos;
    EXPECT_EQ(lit, c.lit);
    std::string dialog = PictureBlock(result.File("dialog.pic"), "dialog \"Highlight\"");
    bool kept = dialog.find("  edit 4400 \"\"") == std::string::npos;
    EXPECT_EQ(kept, c.kept) << dialog;
}

const std::string Text63(63, 'x'), Text64(64, 'x');

INSTANTIATE_TEST_SUITE_P(
    Values, RuleInProfile,
    ::testing::Values(
        ProfileRule{"whole", "#008000,0,cleared", true, true},
        ProfileRule{"lower-case digits", "#00800a,0,cleared", false, true},
        ProfileRule{"match case that the line does not", "#008000,1,cleared", false, true},
        ProfileRule{"no number sign", "008000,0,cleared", false, false},
        ProfileRule{"not a hex digit", "#00G000,0,cleared", false, false},
        ProfileRule{"case flag 2", "#008000,2,cleared", false, false},
        ProfileRule{"no text", "#008000,0,", false, false},
        ProfileRule{"no comma", "#008000;0,cleared", false, false},
        ProfileRule{"a text of 63 bytes, the most", "#008000,0," + Text63, false, true},
        ProfileRule{"a text of 64 bytes, one too many", "#008000,0," + Text64, false, false}));

// A colour of the profile that the list does not name is kept under its number.
TEST(Highlight, ColourOutsideTheListStaysAsItWas) {
    VexloResult result =
        RunVexlo(VexloRun(ThreeLines + "menu 578\nscreen dialog.pic\nclick 1\n",
                          std::string(LogToFolder) + "Highlight1=#123456,0,cleared\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.File("dialog.pic").find("combobox 4402 \"#123456\""), std::string::npos);
    EXPECT_NE(result.profile.find("Highlight1=#123456,0,cleared\n"), std::string::npos);
}

// ---- The prefix options, without an engine: the program's own lines carry no prefix, so the
// log stays as it was; the options are checked in the menu and kept.
TEST(Prefixes, OwnLinesStayAsTheyWereAndTheOptionsAreKept) {
    VexloResult plain = RunVexlo(VexloRun(ThreeLines + "menu 548\n"));
    VexloResult both =
        RunVexlo(VexloRun("menu 576\nmenu 577\n" + ThreeLines + "menu 548\nscreen both.pic\n"));
    ASSERT_EQ(plain.status, 0) << plain.errors;
    ASSERT_EQ(both.status, 0) << both.errors;
    EXPECT_EQ(both.File("vexlo.log"), plain.File("vexlo.log"));
    std::string menu = PictureBlock(both.File("both.pic"), "    popup \"&Options\"");
    EXPECT_NE(menu.find("item 576 \"T&ime Stamps\" checked"), std::string::npos) << menu;
    EXPECT_NE(menu.find("item 577 \"Show S&ources\" checked"), std::string::npos) << menu;
    EXPECT_NE(both.profile.find("TimeStamps=1\nShowSources=1\n"), std::string::npos)
        << both.profile;
    EXPECT_EQ(plain.profile.find("TimeStamps"), std::string::npos);
    // Switched off again, the keys say so.
    VexloResult off = RunVexlo(
        VexloRun("menu 576\n", std::string(LogToFolder) + "TimeStamps=1\nShowSources=1\n"));
    EXPECT_NE(off.profile.find("TimeStamps=0\n"), std::string::npos) << off.profile;
    EXPECT_NE(off.profile.find("ShowSources=1\n"), std::string::npos) << off.profile;
}

} // namespace
