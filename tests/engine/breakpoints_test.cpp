// The breakpoint table, its test, and the "SetBreakpoint" dialog run modally as the menu runs it.
#include "engine_fixture.h"

#include "w16/display/headless/headless.h"

#include <algorithm>

using namespace enginetest;

// Compares both fields, for single entries and for the vectors that Table() returns. It stands
// outside the unnamed namespace so that the templates of gtest and the standard library find it by
// argument-dependent lookup.
static bool operator==(const Breakpoint& a, const Breakpoint& b) {
    return a.protocol == b.protocol && a.atom == b.atom;
}

namespace {

constexpr Breakpoint Unlisted = {9, 9};             // no atom of the table has this pair
constexpr Breakpoint OtherKind = {DemoProtocol, 9}; // only under kind 1, so never listed

TEST(BreakpointTable, IsBreakpointComparesTheWholePair) {
    BreakpointClearAll();
    // Cleared entries would match 0/0, so a filler pair takes every entry before the checks that
    // expect 0/0 to be absent.
    for (Breakpoint& b : BreakpointTable)
        b = {0x7777, 0x7777};
    // The last entry, so a search that stopped short of the table's end would miss it.
    BreakpointTable[15] = {1, 2};
    EXPECT_TRUE(IsBreakpoint(BREAKPOINT_PAIR(1, 2)));
    EXPECT_FALSE(IsBreakpoint(BREAKPOINT_PAIR(2, 1)));
    EXPECT_FALSE(IsBreakpoint(BREAKPOINT_PAIR(0, 0)));
    EXPECT_EQ(BREAKPOINT_PAIR(1, 2), 0x00020001u); // protocol in the low word
    BreakpointTable[3] = {0, 0};
    EXPECT_TRUE(IsBreakpoint(BREAKPOINT_PAIR(0, 0))); // an empty entry is the pair 0/0
    BreakpointClearAll();
    for (const Breakpoint& b : BreakpointTable) {
        EXPECT_EQ(b.protocol, 0);
        EXPECT_EQ(b.atom, 0);
    }
    EXPECT_FALSE(IsBreakpoint(BREAKPOINT_PAIR(1, 2)));
}

// DialogBox does not return until the dialog ends, so each test queues its actions first and calls
// RunDialog() last. The queue has to finish with a button that closes the dialog, or the modal
// loop would go on waiting.
class BreakpointDialogTest : public EngineTest {
  protected:
    // The table holds these pairs from entry 0; the rest hold the unlisted pair, so that 0/0
    // does not count unless a test says so.
    void SetTable(std::vector<Breakpoint> pairs) {
        // Two pairs, for example, fill entries 0 and 1, and entries 2 to 15 get 9/9. Pairs past
        // BREAKPOINT_COUNT are dropped.
        for (int i = 0; i < BREAKPOINT_COUNT; i++)
            BreakpointTable[i] = i < (int)pairs.size() ? pairs[i] : Unlisted;
    }
    // Returns a copy, so a snapshot taken before the dialog runs stays as it was when OK rewrites
    // the table.
    std::vector<Breakpoint> Table() const {
        return std::vector<Breakpoint>(BreakpointTable, BreakpointTable + BREAKPOINT_COUNT);
    }

    // Runs the dialog as the Breakpoints command does; the planned actions run inside it.
    int RunDialog() {
        FARPROC thunk = MakeProcInstance(reinterpret_cast<FARPROC>(SETBREAKPOINTPROC), AppInstance);
        // The tests get 1 after OK and after Cancel alike, so the result does not tell which
        // button was pressed; the table does.
        int result =
            DialogBox(AppInstance, "SetBreakpoint", MainWindow, reinterpret_cast<DLGPROC>(thunk));
        // The dialog calls the thunk until DialogBox returns, so it can be freed only here.
        FreeProcInstance(thunk);
        return result;
    }

    // Looked up afresh on each call, because the list exists only while the dialog is open. The
    // helpers built on it therefore belong inside planned actions.
    HWND List() const { return GetDlgItem(BreakpointDialog, BREAKPOINT_LIST); }
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        LRESULT count = SendMessage(List(), LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; i++) {
            // LB_GETTEXT takes no buffer size, so a name must fit in 255 characters and its
            // terminator.
            char text[256] = {};
            SendMessage(List(), LB_GETTEXT, (WPARAM)i, (LPARAM)text);
            items.push_back(text);
        }
        return items;
    }
    std::vector<std::string> Selected() const {
        std::vector<std::string> items = Items(), selected;
        // LB_GETSEL gives a positive value for a selected item, 0 for an unselected one and
        // LB_ERR, which is negative, on failure; hence the test for more than 0.
        for (size_t i = 0; i < items.size(); i++)
            if (SendMessage(List(), LB_GETSEL, (WPARAM)i, 0) > 0) selected.push_back(items[i]);
        return selected;
    }
    // Selects or deselects an item by its name, as a click does.
    void Toggle(const std::string& name) {
        std::vector<std::string> items = Items();
        // Items() reads the list in index order, so the position found here is also the list box
        // index.
        auto it = std::find(items.begin(), items.end(), name);
        // A failed assertion leaves only this function; PlanToggles still goes on to its next
        // name.
        ASSERT_NE(it, items.end()) << name;
        w16::input::ItemPicked(List(), (int)(it - items.begin()));
    }
    // The names are copied into the action, which runs after this call has returned.
    void PlanToggles(std::vector<std::string> names) {
        Plan([this, names] {
            for (const std::string& name : names)
                Toggle(name);
        });
    }
    // Only the id is captured. BreakpointDialog is read when the action runs, as there is no
    // dialog yet at planning time.
    void PlanButton(int id) {
        Plan([id] { ClickButton(BreakpointDialog, id); });
    }
    static std::vector<std::string> ListNames(WORD first, WORD last) {
        std::vector<std::string> names;
        for (WORD a = first; a <= last; a++)
            names.push_back(ListAtomName(a));
        return names;
    }
};

TEST_F(BreakpointDialogTest, ListsEveryShownAtomByNameWithTheBreakpointsSelected) {
    SetTable({{DemoProtocol, DemoEnd}, {ListProtocol, 4}, OtherKind});
    std::vector<std::string> items, selected;
    // The texts must be collected while the list exists. Capturing by reference works because
    // RunDialog() runs the action before this test's locals go away.
    Plan([&] {
        items = Items();
        selected = Selected();
    });
    PlanButton(BREAKPOINT_CANCEL);
    EXPECT_EQ(RunDialog(), 1);
    std::vector<std::string> expected = {"Demo_Begin", "Demo_End", "Demo_Flag", "Demo_Hidden",
                                         "Demo_Text"};
    // Letters run against atom numbers: atom 1 is "List_R", atom 4 "List_O" and atom 18 "List_A".
    for (char c = 'A'; c <= 'R'; c++)
        expected.push_back(std::string("List_") + c);
    expected.insert(expected.end(), {"Null_Atom", "Twin_A", "Twin_B"}); // never "Other_Kind"
    EXPECT_EQ(items, expected);
    EXPECT_EQ(selected, (std::vector<std::string>{"Demo_End", ListAtomName(4)}));
}

TEST_F(BreakpointDialogTest, SixteenAreAccepted) {
    SetTable({});
    PlanToggles(ListNames(1, 16));
    PlanButton(BREAKPOINT_OK);
    EXPECT_EQ(RunDialog(), 1);
    // In name order: atom 16 ("List_C") first, atom 1 ("List_R") last; the engine is told the
    // new table, so that it stops at them even with the trace off.
    const keldra::standin::NeedsCall& needs = keldra::standin::LastNeeds();
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(BreakpointTable[k].protocol, ListProtocol);
        EXPECT_EQ(BreakpointTable[k].atom, 16 - k);
        EXPECT_EQ(needs.pairs[k], BREAKPOINT_PAIR(ListProtocol, 16 - k));
    }
}

TEST_F(BreakpointDialogTest, SeventeenBringTheMessageAndKeepTheDialogOpen) {
    SetTable({{DemoProtocol, DemoFlag}});
    std::vector<Breakpoint> before = Table();
    // Leaves the message box as the one event counted below.
    w16::headless::ClearEvents();
    PlanToggles(ListNames(1, 16)); // with Demo_Flag: seventeen
    PlanButton(BREAKPOINT_OK);
    bool open = false;
    size_t stillSelected = 0;
    Plan([&] {
        open = IsWindow(BreakpointDialog) && IsWindowVisible(BreakpointDialog);
        stillSelected = Selected().size();
    });
    // The refused OK leaves the modal loop running, so a second button has to end it.
    PlanButton(BREAKPOINT_CANCEL);
    EXPECT_EQ(RunDialog(), 1);
    EXPECT_TRUE(open);
    EXPECT_EQ(stillSelected, 17u);
    // A refused OK writes nothing, not even the first sixteen pairs.
    EXPECT_EQ(Table(), before);
    std::vector<std::string> events = w16::headless::Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("Too many breakpoints set, 16 is the maximum allowed."),
              std::string::npos)
        << events[0];
    EXPECT_NE(events[0].find("Atom Breakpoint"), std::string::npos) << events[0];
}

TEST_F(BreakpointDialogTest, OkWithNoneEmptiesTheTable) {
    SetTable({{DemoProtocol, DemoFlag}, {ListProtocol, 2}});
    // Both are preselected from the table, so toggling deselects them.
    PlanToggles({"Demo_Flag", ListAtomName(2)});
    PlanButton(BREAKPOINT_OK);
    EXPECT_EQ(RunDialog(), 1);
    for (const Breakpoint& b : BreakpointTable)
        EXPECT_EQ(b, (Breakpoint{0, 0}));
}

TEST_F(BreakpointDialogTest, CancelKeepsTheTableWhateverWasSelected) {
    // The unlisted pair in the middle would vanish if Cancel rebuilt the table from the selection.
    SetTable({{DemoProtocol, DemoFlag}, Unlisted, {ListProtocol, 2}});
    std::vector<Breakpoint> before = Table();
    PlanToggles({"Demo_Flag", "Demo_Text", ListAtomName(5)});
    PlanButton(BREAKPOINT_CANCEL);
    EXPECT_EQ(RunDialog(), 1);
    EXPECT_EQ(Table(), before);
}

TEST_F(BreakpointDialogTest, UnlistedPairsAreRemovedByOkOnly) {
    SetTable({Unlisted, OtherKind, {DemoProtocol, DemoText}});
    // OK rebuilds the table from the selected items. Only Demo_Text has one, so it moves from
    // entry 2 to entry 0 and the other two pairs are lost.
    PlanButton(BREAKPOINT_OK);
    EXPECT_EQ(RunDialog(), 1);
    std::vector<Breakpoint> expected(BREAKPOINT_COUNT, Breakpoint{0, 0});
    expected[0] = {DemoProtocol, DemoText};
    EXPECT_EQ(Table(), expected);
}

TEST_F(BreakpointDialogTest, TwoItemsOfOnePairFillTwoEntries) {
    SetTable({{TwinProtocol, TwinAtom}});
    std::vector<std::string> selected;
    Plan([&] { selected = Selected(); });
    PlanButton(BREAKPOINT_OK);
    EXPECT_EQ(RunDialog(), 1);
    EXPECT_EQ(selected, (std::vector<std::string>{"Twin_A", "Twin_B"}));
    // One table entry selects both names, and OK writes one entry for each selected item without
    // merging equal pairs.
    EXPECT_EQ(BreakpointTable[0], (Breakpoint{TwinProtocol, TwinAtom}));
    EXPECT_EQ(BreakpointTable[1], (Breakpoint{TwinProtocol, TwinAtom}));
    EXPECT_EQ(BreakpointTable[2], (Breakpoint{0, 0}));
}

TEST_F(BreakpointDialogTest, EmptyEntryPreselectsTheNullPair) {
    SetTable({{DemoProtocol, DemoFlag}});
    // Set after SetTable(), which fills the unused entries with the unlisted pair.
    BreakpointTable[9] = {0, 0};
    std::vector<std::string> selected;
    Plan([&] { selected = Selected(); });
    PlanButton(BREAKPOINT_OK);
    RunDialog();
    EXPECT_EQ(selected, (std::vector<std::string>{"Demo_Flag", "Null_Atom"}));
    EXPECT_EQ(BreakpointTable[0], (Breakpoint{DemoProtocol, DemoFlag}));
    // Entry 1 comes from Null_Atom but looks the same as the unused entries after it.
    EXPECT_EQ(BreakpointTable[1], (Breakpoint{0, 0}));
}

TEST_F(BreakpointDialogTest, EscapeDoesNotCloseIt) {
    SetTable({});
    bool open = false;
    Plan([] {
        SetFocus(GetDlgItem(BreakpointDialog, BREAKPOINT_LIST));
        w16::headless::Key("Escape");
    });
    Plan([] {}); // the key's messages are queued behind this one
    Plan([&] {
        open = IsWindow(BreakpointDialog);
        // IDCANCEL is the command a dialog gets for Escape; a result of 0 means the procedure did
        // not handle it.
        EXPECT_EQ(SETBREAKPOINTPROC(BreakpointDialog, WM_COMMAND, IDCANCEL, 0), 0);
    });
    PlanButton(BREAKPOINT_CANCEL);
    EXPECT_EQ(RunDialog(), 1);
    EXPECT_TRUE(open);
}

TEST_F(BreakpointDialogTest, EntriesFollowNameOrderNotSelectionOrder) {
    SetTable({});
    // Picked in neither name order nor atom order, so the expected table can come only from
    // sorting by name.
    PlanToggles({"Twin_A", "Demo_Text", ListAtomName(18), "Demo_Begin"});
    PlanButton(BREAKPOINT_OK);
    RunDialog();
    std::vector<Breakpoint> expected(BREAKPOINT_COUNT, Breakpoint{0, 0});
    expected[0] = {DemoProtocol, DemoBegin};
    expected[1] = {DemoProtocol, DemoText};
    expected[2] = {ListProtocol, 18}; // "List_A"
    expected[3] = {TwinProtocol, TwinAtom};
    EXPECT_EQ(Table(), expected);
}

} // namespace
