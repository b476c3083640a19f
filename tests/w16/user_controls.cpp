// List boxes and combo boxes: sorted insertion, multiple selection, index shifts, errors, and
// the notifications a user's pick sends.
#include "user_fixture.h"

#include <cstring>

using namespace w16test;

namespace {

// The styles decide what each test can show. List box 1 is sorted and takes several selections,
// while list box 2 is neither, so the same message sent to both shows what the styles change.
// Combo box 3 has no sort style, and inserted items stay where they are put.
const char* kScript = R"(
Lists DIALOG 0, 0, 200, 150
STYLE WS_POPUP | WS_VISIBLE | WS_CAPTION
CAPTION "Lists"
BEGIN
  LISTBOX 1, 5, 5, 90, 100, LBS_NOTIFY | LBS_SORT | LBS_MULTIPLESEL | WS_TABSTOP
  LISTBOX 2, 100, 5, 90, 100, LBS_NOTIFY
  COMBOBOX 3, 5, 110, 90, 60
  LTEXT "Static", 4, 100, 110, 50, 8
END
)";

// Global because ListsProc is a plain function with no pointer to the fixture. Both vectors grow
// together, so an index in one names the same notification in the other, and SetUp empties them so
// that no test sees an earlier test's notes.
std::vector<std::pair<int, int>> g_notes; // control id, notification code
std::vector<HWND> g_noteSenders;          // the control handle in the low word
// WM_COMMAND is unpacked in its 16-bit layout: wParam is the id alone, and lParam holds the
// control handle in the low word and the code in the high word. Win32 packs id and code into
// wParam instead. FALSE leaves each message to the default dialog handling.
BOOL ListsProc(HWND, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND) {
        g_notes.push_back({(int)w, (int)HIWORD(l)});
        g_noteSenders.push_back(LOWORD(l));
    }
    return FALSE;
}

class Controls : public W16Test {
  protected:
    const char* Resources() override { return kScript; }
    // The base set-up must run first, since it starts w16 with kScript and gives the instance that
    // CreateDialogParam loads "Lists" from.
    void SetUp() override {
        W16Test::SetUp();
        g_notes.clear();
        g_noteSenders.clear();
        dialog = CreateDialogParam(instance, "Lists", 0, ListsProc, 0);
        ASSERT_TRUE(IsWindow(dialog));
    }
    LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendDlgItemMessage(dialog, id, message, wParam, lParam);
    }
    // Reads one item's text. The message carries no buffer size, so a test's strings must fit 127
    // characters and the terminator. "<err>" keeps a refused index apart from an empty item.
    std::string Text(int id, UINT message, int index) {
        char buffer[128] = {};
        LRESULT n = Send(id, message, (WPARAM)index, (LPARAM)buffer);
        return n < 0 ? "<err>" : buffer;
    }
    HWND dialog = 0;
};

TEST_F(Controls, SortedListComparesCaseInsensitively) {
    for (const char* name : {"delta", "Alpha", "charlie", "Bravo", "alpha2", "ÉCLAIR", "echo"})
        Send(1, LB_ADDSTRING, 0, (LPARAM)name);
    std::vector<std::string> order;
    for (int i = 0; i < Send(1, LB_GETCOUNT); i++)
        order.push_back(Text(1, LB_GETTEXT, i));
    // Plain byte order would put "Bravo" before "alpha2". With case ignored, "Alpha" is a prefix
    // of "alpha2" and goes first. "BRAVO", added next, equals the "Bravo" at index 2 and lands
    // after it, at 3.
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "alpha2", "Bravo", "charlie", "delta",
                                               "echo", "ÉCLAIR"}));
    // The index LB_ADDSTRING gives is where the item went.
    EXPECT_EQ(Send(1, LB_ADDSTRING, 0, (LPARAM) "BRAVO"), 3);
}

TEST_F(Controls, SelectedItemsComeInIndexOrderAndAreCutToTheRoom) {
    for (const char* name : {"a", "b", "c", "d", "e"})
        Send(1, LB_ADDSTRING, 0, (LPARAM)name);
    // Selected in the order 4, 0, 2, so the ascending result below cannot be just the order of
    // selection.
    Send(1, LB_SETSEL, TRUE, 4);
    Send(1, LB_SETSEL, TRUE, 0);
    Send(1, LB_SETSEL, TRUE, 2);
    EXPECT_EQ(Send(1, LB_GETSELCOUNT), 3);
    int items[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(Send(1, LB_GETSELITEMS, 8, (LPARAM)items), 3);
    EXPECT_EQ(items[0], 0);
    EXPECT_EQ(items[1], 2);
    EXPECT_EQ(items[2], 4);
    // One slot more than the count passed, to catch a write past the end.
    int two[3] = {-1, -1, -1};
    EXPECT_EQ(Send(1, LB_GETSELITEMS, 2, (LPARAM)two), 2);
    EXPECT_EQ(two[2], -1); // nothing written past the room given
    EXPECT_GT(Send(1, LB_GETSEL, 2), 0);
    EXPECT_EQ(Send(1, LB_GETSEL, 1), 0);
    // A sorted insertion keeps each item's selection with the item.
    Send(1, LB_ADDSTRING, 0, (LPARAM) "0first");
    // "0first" sorts ahead of "a" and pushes every item down by one, so the selection 0, 2, 4
    // becomes 1, 3, 5.
    EXPECT_EQ(Send(1, LB_GETSELITEMS, 8, (LPARAM)items), 3);
    EXPECT_EQ(items[0], 1);
    EXPECT_EQ(items[2], 5);
    // Single-selection lists refuse the multiple-selection messages.
    EXPECT_EQ(Send(2, LB_GETSELCOUNT), LB_ERR);
    EXPECT_EQ(Send(2, LB_SETSEL, TRUE, 0), LB_ERR);
}

TEST_F(Controls, PickTogglesInAMultipleSelectionListAndNotifies) {
    for (const char* name : {"a", "b", "c"})
        Send(1, LB_ADDSTRING, 0, (LPARAM)name);
    // The picks select "b", select "c", then clear "b" again, which leaves only index 2 selected.
    // Clearing an item notifies just as selecting does, hence three notes.
    EXPECT_TRUE(w16::headless::Pick(1, 1));
    EXPECT_TRUE(w16::headless::PickText(1, "c"));
    EXPECT_TRUE(w16::headless::Pick(1, 1));
    w16::headless::RunUntilIdle();
    EXPECT_EQ(Send(1, LB_GETSELCOUNT), 1);
    EXPECT_GT(Send(1, LB_GETSEL, 2), 0);
    EXPECT_EQ(g_notes, (std::vector<std::pair<int, int>>{
                           {1, LBN_SELCHANGE}, {1, LBN_SELCHANGE}, {1, LBN_SELCHANGE}}));
    EXPECT_FALSE(w16::headless::PickText(1, "zzz"));
    // Three items have indices 0 to 2, so 3 is the first one refused.
    EXPECT_FALSE(w16::headless::Pick(1, 3));
}

TEST_F(Controls, ComboInsertAtZeroShiftsIndices) {
    Send(3, CB_ADDSTRING, 0, (LPARAM) "one");
    Send(3, CB_ADDSTRING, 0, (LPARAM) "two");
    Send(3, CB_SETITEMDATA, 0, 100);
    Send(3, CB_SETITEMDATA, 1, 200);
    Send(3, CB_SETCURSEL, 1);
    EXPECT_EQ(Send(3, CB_INSERTSTRING, 0, (LPARAM) "zero"), 0);
    EXPECT_EQ(Text(3, CB_GETLBTEXT, 0), "zero");
    EXPECT_EQ(Text(3, CB_GETLBTEXT, 2), "two");
    // The list is now "zero", "one", "two". The data 200 travelled with "two" from index 1 to 2,
    // and the new item starts with 0.
    EXPECT_EQ(Send(3, CB_GETITEMDATA, 2), 200);
    EXPECT_EQ(Send(3, CB_GETITEMDATA, 0), 0);
    EXPECT_EQ(Send(3, CB_GETCURSEL), 2); // the selected item moved with its text
    // Index -1 means append, and the result is the new item's index.
    EXPECT_EQ(Send(3, CB_INSERTSTRING, (WPARAM)-1, (LPARAM) "last"), 3);
    EXPECT_EQ(Send(3, CB_GETLBTEXTLEN, 3), 4);
    // CB_DELETESTRING returns how many items remain. Removing index 0 also moves the selection
    // from 2 to 1, still on "two".
    EXPECT_EQ(Send(3, CB_DELETESTRING, 0), 3);
    EXPECT_EQ(Send(3, CB_GETCURSEL), 1);
    char shown[16];
    GetWindowText(GetDlgItem(dialog, 3), shown, sizeof shown);
    EXPECT_STREQ(shown, "two");
    // Out of range.
    EXPECT_EQ(Send(3, CB_GETLBTEXTLEN, 9), CB_ERR);
    EXPECT_EQ(Send(3, CB_INSERTSTRING, 9, (LPARAM) "x"), CB_ERR);
    EXPECT_EQ(Send(3, CB_DELETESTRING, 9), CB_ERR);
    // A refused index also clears the selection, so CB_GETCURSEL gives CB_ERR next.
    EXPECT_EQ(Send(3, CB_SETCURSEL, 9), CB_ERR);
    EXPECT_EQ(Send(3, CB_GETCURSEL), CB_ERR);
    Send(3, CB_RESETCONTENT);
    EXPECT_EQ(Send(3, CB_GETCOUNT), 0);
}

TEST_F(Controls, ComboPickNotifiesWithHandleAndCode) {
    Send(3, CB_ADDSTRING, 0, (LPARAM) "one");
    Send(3, CB_ADDSTRING, 0, (LPARAM) "two");
    EXPECT_TRUE(w16::headless::PickText(3, "two"));
    w16::headless::RunUntilIdle();
    EXPECT_EQ(Send(3, CB_GETCURSEL), 1);
    // Must stop the test on failure, because the lines below index both vectors.
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0], (std::pair<int, int>{3, CBN_SELCHANGE}));
    EXPECT_EQ(g_noteSenders[0], GetDlgItem(dialog, 3));
    std::string picture = w16::headless::Picture(dialog);
    EXPECT_NE(picture.find("combobox 3 \"two\" sel 1 of 2"), std::string::npos) << picture;
    // The star in the picture stands at the selected item.
    EXPECT_NE(picture.find("[1]* \"two\""), std::string::npos) << picture;
}

TEST_F(Controls, StaticTextAndListTextsInThePicture) {
    SetDlgItemText(dialog, 4, "Changed");
    char text[16];
    // The length returned leaves out the terminator.
    EXPECT_EQ(GetDlgItemText(dialog, 4, text, sizeof text), 7);
    EXPECT_STREQ(text, "Changed");
    Send(2, LB_ADDSTRING, 0, (LPARAM) "b");
    Send(2, LB_ADDSTRING, 0, (LPARAM) "a");
    Send(2, LB_SETCURSEL, 0);
    std::string picture = w16::headless::Picture(dialog);
    EXPECT_NE(picture.find("static 4 \"Changed\""), std::string::npos) << picture;
    EXPECT_NE(picture.find("listbox 2 sel 0 of 2"), std::string::npos) << picture;
    EXPECT_NE(picture.find("[0]* \"b\""), std::string::npos) << picture; // unsorted: as added
}

} // namespace
