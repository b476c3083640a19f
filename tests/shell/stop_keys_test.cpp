// The keyboard while vexlo stands on a breakpoint: the modeless dialogs (Find beside the stop's
// own) take their keys in the stop's wait as they do in the main loop, and the stop still
// answers its buttons and keys. WinMain runs in this process with the engine stand-in, which
// hands vexlo a stream once single step is on.
#include "vexlo_run.h"

#include "engine/engine.h"
#include "keldra/standin.h"
#include "log/log.h"

#include <gtest/gtest.h>

using namespace vexlotest;
namespace standin = keldra::standin;

namespace {

// A breakpoint on Dbg_Print (protocol 4, atom 0); the other entries hold a pair no stream uses,
// so that the empty pair does not count.
std::string StopProfile() {
    std::string profile = std::string(LogToFolder) + "BreakProto0=4\nBreakAtom0=0\n";
    for (int i = 1; i < BREAKPOINT_COUNT; i++)
        profile += "BreakProto" + std::to_string(i) + "=4\nBreakAtom" + std::to_string(i) + "=3\n";
    return profile;
}

standin::Atom Atom(WORD protocol, WORD atom, const char* text) {
    standin::Atom a;
    a.streamId = 21;
    a.protocol = protocol;
    a.atom = atom;
    a.argument.assign(text, text + strlen(text));
    return a;
}

// The engine's part: once single step is on, stream 21 runs a Dbg_Print, which stops, and two
// Form_Add_Text atoms, which are no breakpoints; what the engine got back for each is kept.
// With FirstAtomOnly the stream holds still after its first atom (the engine busy elsewhere):
// the stop's dialog stays up between two stops, and the main loop runs under it.
std::vector<uint32_t> Verdicts;
UINT EngineTimer;
bool FirstAtomOnly;

void EngineTurn(HWND, UINT, UINT, DWORD) {
    if (!Session || !Session->singleStep) return;
    KillTimer(0, EngineTimer);
    if (FirstAtomOnly) {
        Verdicts = {standin::RunAtom(Atom(4, 0, "first"))};
        return;
    }
    Verdicts =
        standin::RunStream(21, {Atom(4, 0, "first"), Atom(2, 2, "second"), Atom(2, 2, "third")});
}

void EngineWaitsForSingleStep() {
    Verdicts.clear();
    EngineTimer = SetTimer(0, 0, 10, EngineTurn);
}

// Two red lines before the stop, so that a search has somewhere to go on: the log is the marker
// (row 0), the two lines (rows 1 and 2) and the stopped atom's trace line (row 3).
const char StopScript[] = "menu 569\nmenu 569\nmenu 565\nmenu 568\n"
                          "await \"dialog \\\"Atom Single Step\\\"\"\n";

VexloResult RunStop(const std::string& script) {
    VexloRun run(StopScript + script + "screen end.pic\n", StopProfile());
    run.where = Where::ThisProcess;
    run.prepare = EngineWaitsForSingleStep;
    return RunVexlo(run);
}

// The rows of the log shown selected (inverted: the window's colour in front).
std::vector<int> SelectedRows(const std::string& picture) {
    std::vector<int> rows;
    std::string colours = PictureBlock(picture, "  colours");
    for (const std::string& line : PictureLines(colours, "| 0-"))
        if (line.find(" #FFFFFF on #") != std::string::npos &&
            line.find(" #FFFFFF on #FFFFFF") == std::string::npos)
            rows.push_back(std::stoi(line));
    return rows;
}

// The control or window that has the keyboard, as its picture line reads.
std::string Focus(const std::string& picture) {
    std::vector<std::string> lines = PictureLines(picture, " focus");
    if (lines.size() != 1) return "(" + std::to_string(lines.size()) + " focus lines)";
    std::string line = lines[0];
    return line.substr(line.find_first_not_of(' '));
}

// The stop's atoms as the picture quotes them.
const char First[] = "dbg_print \\\"first\\\"";
const char Second[] = "form_add_text \\\"second\\\"";

struct StopKeyCase {
    const char* name;
    std::string keys;  // what the person does at the stop
    bool findUp;       // the Find dialog is still up at the end
    std::string focus; // the focus line of the picture at the end
    std::vector<int> selected;
    const char* stoppedAt; // the stop's atom at the end ("dbg_print \"first\""), "" for none
    std::vector<uint32_t> verdicts = {}; // what the engine got, once the stream has ended
    std::string clipboard = "";          // what Copy put on the clipboard, "" for nothing
    bool firstAtomOnly = false;          // the stream holds still after the first atom
};

void PrintTo(const StopKeyCase& c, std::ostream* out) {
    *out << c.name;
}

class KeysInAStop : public ::testing::TestWithParam<StopKeyCase> {};

TEST_P(KeysInAStop, ReachTheFindDialogAndTheStopAlike) {
    const StopKeyCase& c = GetParam();
    FirstAtomOnly = c.firstAtomOnly;
    VexloResult result = RunStop(c.keys);
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string end = result.File("end.pic");
    EXPECT_EQ(PictureBlock(end, "dialog \"Find\"") != "", c.findUp) << end;
    EXPECT_EQ(Focus(end), c.focus) << end;
    EXPECT_EQ(SelectedRows(end), c.selected) << PictureBlock(end, "  colours");
    for (const std::string& e : result.events) // no search failed
        EXPECT_EQ(e.find("Cannot find"), std::string::npos) << e;
    EXPECT_EQ(PictureLine(end, "clipboard "),
              c.clipboard.empty() ? "" : "clipboard \"" + c.clipboard + "\\n\"");
    if (*c.stoppedAt) {
        EXPECT_NE(
            PictureLine(end, "combobox 4128 ").find("\"" + std::string(c.stoppedAt) + "\" sel 0"),
            std::string::npos)
            << end;
        return;
    }
    EXPECT_EQ(PictureBlock(end, "dialog \"Atom Single Step\""), "") << end;
    EXPECT_EQ(Verdicts, c.verdicts);
    // Each atom that ran left its trace line, in order; a killed stream ran nothing after.
    std::string text = PictureBlock(end, "  text");
    size_t first = text.find("dbg_print \"first\""), second = text.find("\"second\""),
           third = text.find("\"third\"");
    EXPECT_NE(first, std::string::npos) << text;
    if (c.verdicts.size() == 3)
        EXPECT_TRUE(first < second && second < third && third != std::string::npos) << text;
    else
        EXPECT_EQ(second, std::string::npos) << text;
}

const std::string Ask = "key Ctrl+F\ntype 1152 \"cleared\"\n";
const std::string Found = Ask + "key Enter\n";     // row 1
const std::string Closed = Found + "key Escape\n"; // back in the stop's dialog
const std::string InFind = "edit 1152 \"cleared\" focus";
const std::string OnStep = "button 4176 \"Step\" default focus";

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysInAStop,
    ::testing::Values(
        StopKeyCase{"the stop's own keys: Escape does nothing, Enter is Step",
                    "key Escape\nkey Enter\n",
                    false,
                    OnStep,
                    {},
                    Second},
        StopKeyCase{"the stop's own keys: Tab to Go and Space",
                    "key Tab\nkey Space\n",
                    false,
                    "window \"Vexlo\" class VexloWndClass main active focus",
                    {},
                    "",
                    {0, 0, 0}},
        StopKeyCase{"Find from the menu in a stop: Enter finds, Escape closes",
                    "menu 573\ntype 1152 \"cleared\"\nkey Enter\nkey Escape\n",
                    false,
                    OnStep,
                    {1},
                    First},
        StopKeyCase{"between two stops the dialog keeps its keys: Tab moves on",
                    "key Enter\nkey Tab\n",
                    false,
                    "button 4192 \"Go\" focus",
                    {},
                    First,
                    {},
                    "",
                    true},
        StopKeyCase{"between two stops Ctrl+F from the dialog opens Find, Escape comes back",
                    "key Enter\n" + Closed,
                    false,
                    OnStep,
                    {1},
                    First,
                    {},
                    "",
                    true},
        StopKeyCase{"Ctrl+F in the stop's dialog opens Find",
                    "key Ctrl+F\n",
                    true,
                    "edit 1152 \"\" focus",
                    {},
                    First},
        StopKeyCase{"Enter in Find selects the line found", Found, true, InFind, {1}, First},
        StopKeyCase{"F3 in Find goes on down", Found + "key F3\n", true, InFind, {2}, First},
        StopKeyCase{"Shift+F3 in Find goes back up",
                    Found + "key F3\nkey Shift+F3\n",
                    true,
                    InFind,
                    {1},
                    First},
        StopKeyCase{"Tab and Shift+Tab move among Find's fields",
                    Ask + "key Tab\nkey Tab\nkey Shift+Tab\n",
                    true,
                    "checkbox 1041 \"Match &case\" focus",
                    {},
                    First},
        StopKeyCase{"Tab reaches Find Next, and Space presses it",
                    Ask + "key Tab\nkey Tab\nkey "
                          "Tab\nkey Space\n",
                    true,
                    "button 1 \"&Find Next\" default focus",
                    {1},
                    First},
        StopKeyCase{"Escape closes Find and gives the keyboard back to the stop",
                    Closed,
                    false,
                    OnStep,
                    {1},
                    First},
        StopKeyCase{"F3 and Shift+F3 from the stop's dialog go on",
                    Closed + "key F3\nkey Shift+F3\nkey F3\n",
                    false,
                    OnStep,
                    {2},
                    First},
        StopKeyCase{"Ctrl+C in the stop's dialog copies the line found",
                    Closed + "key Ctrl+C\n",
                    false,
                    OnStep,
                    {1},
                    First,
                    {},
                    "*** Cleared Atom Stats by request ***"},
        StopKeyCase{"Ctrl+A in the stop's dialog selects the whole log",
                    "key Ctrl+A\n",
                    false,
                    OnStep,
                    {0, 1, 2, 3},
                    First},
        StopKeyCase{"Ctrl+C and Ctrl+A in Find's field stay the field's",
                    Found + "key Ctrl+A\nkey "
                            "Ctrl+C\n",
                    true,
                    InFind,
                    {1},
                    First},
        StopKeyCase{"Escape in the stop's dialog leaves the stop as it is",
                    Closed + "key Escape\n",
                    false,
                    OnStep,
                    {1},
                    First},
        StopKeyCase{"Enter in the stop's dialog is Step: the next atom stops",
                    Closed + "key Enter\n",
                    false,
                    OnStep,
                    {1},
                    Second},
        StopKeyCase{"Tab to Go and Space: the stream runs on",
                    Closed + "key Tab\nkey Space\n",
                    false,
                    "window \"Vexlo\" class VexloWndClass main active focus",
                    {1},
                    "",
                    {0, 0, 0}},
        StopKeyCase{"Step and Go clicked after Find",
                    Closed + "click 4176\nclick 4192\n",
                    false,
                    "window \"Vexlo\" class VexloWndClass main active focus",
                    {1},
                    "",
                    {0, 0, 0}},
        StopKeyCase{"Kill by the keys after Find: the stream ends at the stopped atom",
                    Closed + "key Tab\nkey Tab\nkey Tab\nkey Space\n",
                    false,
                    "window \"Vexlo\" class VexloWndClass main active focus",
                    {1},
                    "",
                    {2}}));

} // namespace
