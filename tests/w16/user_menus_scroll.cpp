// Menus from templates (check marks, choices posted as commands) and scroll bars.
#include "user_fixture.h"

using namespace w16test;

namespace {

// The tests lean on the starting states: 552 is grayed and so cannot be chosen, and 565 is
// checked. The menu's name is the number 300, so it is loaded through MAKEINTRESOURCE.
const char* kScript = R"(
300 MENU
BEGIN
  POPUP "&File"
  BEGIN
    MENUITEM "&New", 560
    MENUITEM SEPARATOR
    MENUITEM "E&xit", 552, GRAYED
  END
  POPUP "&Options"
  BEGIN
    MENUITEM "Atom &Trace", 565, CHECKED
  END
END
)";

class MenusScroll : public W16Test {
  protected:
    const char* Resources() override { return kScript; }
    // Hands the menu to CreateWindow directly, because the fixture's "TestWindow" class names
    // none. The class menu has its own test below.
    HWND MakeMenuWindow() {
        return CreateWindow("TestWindow", "Menu", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                            0, LoadMenu(instance, MAKEINTRESOURCE(300)), instance, nullptr);
    }
};

TEST_F(MenusScroll, TemplateBecomesMenuWithPositionsIdsAndStates) {
    HWND w = MakeMenuWindow();
    HMENU bar = GetMenu(w);
    ASSERT_NE(bar, 0);
    EXPECT_EQ(GetMenuItemCount(bar), 2);
    HMENU file = GetSubMenu(bar, 0);
    ASSERT_NE(file, 0);
    // The bar has popups at positions 0 and 1, so 2 is one past the end.
    EXPECT_EQ(GetSubMenu(bar, 2), 0);
    EXPECT_EQ(GetMenuItemID(file, 0), 560u);
    EXPECT_EQ(GetMenuItemID(file, 1), 0u);      // separator
    EXPECT_EQ(GetMenuItemID(bar, 0), (UINT)-1); // popup
    // Masked, so that other state bits do not matter to the comparison.
    EXPECT_EQ(GetMenuState(file, 552, MF_BYCOMMAND) & MF_GRAYED, (UINT)MF_GRAYED);
    EXPECT_EQ(GetMenuState(bar, 999, MF_BYCOMMAND), (UINT)-1);
    char text[16];
    // Asked of the bar, although 565 sits in the Options popup: a search by command goes down into
    // submenus. The count of 11 includes the ampersand.
    EXPECT_EQ(GetMenuString(bar, 565, text, sizeof text, MF_BYCOMMAND), 11);
    EXPECT_STREQ(text, "Atom &Trace");
}

TEST_F(MenusScroll, CheckMenuItemReturnsThePreviousStateAndTheDriverShowsIt) {
    HWND w = MakeMenuWindow();
    HMENU options = GetSubMenu(GetMenu(w), 1);
    // MF_BYCOMMAND is zero, so flags without MF_BYPOSITION take 565 as an id. The first call
    // returns the template's check mark, the second the state the first one left.
    EXPECT_EQ(CheckMenuItem(options, 565, MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(CheckMenuItem(options, 565, MF_UNCHECKED), MF_UNCHECKED);
    EXPECT_EQ(w16::headless::Picture(w).find("checked"), std::string::npos);
    // Position 0 of Options is the same item 565, now reached by place.
    EXPECT_EQ(CheckMenuItem(options, 0, MF_BYPOSITION | MF_CHECKED), MF_UNCHECKED);
    EXPECT_NE(w16::headless::Picture(w).find("item 565 \"Atom &Trace\" checked"),
              std::string::npos);
    // MF_UNCHECKED is 0, so a missing item needs -1 to be told apart from an unchecked one.
    EXPECT_EQ(CheckMenuItem(options, 4242, MF_CHECKED), -1);
}

TEST_F(MenusScroll, ClassMenuIsAttachedAndAChoiceIsPosted) {
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszMenuName = MAKEINTRESOURCE(300);
    wc.lpszClassName = "WithMenu";
    ASSERT_NE(RegisterClass(&wc), 0);
    // The menu argument is 0, which makes the window take the menu named by its class.
    HWND w = CreateWindow("WithMenu", "M", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, 0, 0,
                          instance, nullptr);
    ASSERT_NE(GetMenu(w), 0);
    Log().clear();
    EXPECT_TRUE(w16::input::MenuChosen(w, 560));
    EXPECT_TRUE(SeenOf(WM_COMMAND).empty());      // posted, like a real menu choice
    EXPECT_FALSE(w16::input::MenuChosen(w, 552)); // grayed
    EXPECT_FALSE(w16::input::MenuChosen(w, 999));
    w16::headless::RunUntilIdle();
    std::vector<Seen> commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, 560);
    // A zero lParam marks a menu choice; a control's command would carry its handle there.
    EXPECT_EQ(commands[0].lParam, 0);
}

TEST_F(MenusScroll, EmptyScrollRangeHidesTheBar) {
    HWND w = MakeWindow();
    SetScrollRange(w, SB_VERT, 0, 20, TRUE);
    SetScrollPos(w, SB_VERT, 5, TRUE);
    EXPECT_NE(w16::headless::Picture(w).find("vscroll 0..20 pos 5"), std::string::npos);
    SetScrollRange(w, SB_VERT, 0, 0, TRUE);
    EXPECT_EQ(w16::headless::Picture(w).find("vscroll"), std::string::npos);
    // Started at -1 so that the zeros below prove both values were written.
    int lo = -1, hi = -1;
    GetScrollRange(w, SB_VERT, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    // A range below its minimum (as 3 - 20 gives) hides the bar as well.
    SetScrollRange(w, SB_VERT, 0, -17, TRUE);
    EXPECT_EQ(w16::headless::Picture(w).find("vscroll"), std::string::npos);
}

TEST_F(MenusScroll, ScrollPositionIsHeldInTheRangeAndReturnsThePrevious) {
    HWND w = MakeWindow();
    SetScrollRange(w, SB_HORZ, 0, 127, TRUE);
    // The return value is the old position, 0, while 200 is cut to the maximum of 127. The next
    // call returns that stored 127, not the 200 asked for, and raises -5 to 0.
    EXPECT_EQ(SetScrollPos(w, SB_HORZ, 200, TRUE), 0);
    EXPECT_EQ(GetScrollPos(w, SB_HORZ), 127);
    EXPECT_EQ(SetScrollPos(w, SB_HORZ, -5, FALSE), 127);
    EXPECT_EQ(GetScrollPos(w, SB_HORZ), 0);
}

TEST_F(MenusScroll, UserScrollArrivesWithCodeAndThumb) {
    HWND w = MakeWindow();
    SetScrollRange(w, SB_VERT, 0, 50, TRUE);
    w16::headless::RunUntilIdle();
    Log().clear();
    Push("scroll vert thumbposition 17\nscroll horz 3\n");
    // RunLoop returns only on a quit message, and this hook is what posts one, when the window is
    // destroyed. It must be set before the loop starts.
    QuitOnDestroy();
    RunLoop();
    std::vector<Seen> v = SeenOf(WM_VSCROLL), h = SeenOf(WM_HSCROLL);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].wParam, SB_THUMBPOSITION);
    // In the 16-bit layout wParam is the scroll code alone and the thumb position is the low word
    // of lParam.
    EXPECT_EQ(LOWORD(v[0].lParam), 17);
    ASSERT_EQ(h.size(), 1u);
    // The script may give a code by name or by number; 3 is SB_PAGEDOWN.
    EXPECT_EQ(h[0].wParam, SB_PAGEDOWN);
}

} // namespace
