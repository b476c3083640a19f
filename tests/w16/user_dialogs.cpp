// Dialogs: modal loops (nested, ended from inside other loops), the dialog keyboard (Tab in
// template order, Enter, Escape, Space), modeless dialogs, dialog units.
#include "user_fixture.h"

using namespace w16test;

namespace {

const char* kScript = R"(
Outer DIALOG 10, 10, 200, 100
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU
CAPTION "Outer"
FONT 8, "Helv"
BEGIN
  PUSHBUTTON "First", 11, 10, 10, 40, 14
  LTEXT "label", 12, 10, 30, 40, 8
  DEFPUSHBUTTON "Second", 13, 60, 10, 40, 14
  PUSHBUTTON "Third", 14, 110, 10, 40, 14
  CONTROL "Hidden", 15, "button", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 110, 40, 40, 14
END
Inner DIALOG 20, 20, 100, 50
STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION
CAPTION "Inner"
BEGIN
  PUSHBUTTON "OK", 1, 10, 10, 40, 14
END
NoDefault DIALOG 0, 0, 100, 50
CAPTION "Plain"
BEGIN
  PUSHBUTTON "Cancel", 2, 10, 10, 40, 14
  LTEXT "x", 3, 10, 30, 40, 8
END
)";

class Dialogs : public W16Test {
  protected:
    const char* Resources() override { return kScript; }
};

// Each dialog procedure behaviour is a small table of reactions, set per test.
std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> g_outer, g_inner;
std::vector<std::pair<std::string, int>> g_commands; // dialog caption, id

std::string Caption(HWND dialog) {
    char text[64];
    GetWindowText(dialog, text, sizeof text);
    return text;
}

// One procedure for both dialogs: records the commands, then the dialog's own reactions.
BOOL RecordingDialogProc(HWND d, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_GETTEXT || m == WM_GETTEXTLENGTH) return FALSE; // Caption() asks for these
    std::string caption = Caption(d);
    if (m == WM_COMMAND) g_commands.push_back({caption, (int)w});
    auto& reaction = caption == "Inner" ? g_inner : g_outer;
    return reaction ? reaction(d, m, w, l) : FALSE;
}
const DLGPROC OuterProc = RecordingDialogProc, InnerProc = RecordingDialogProc;

class DialogsReset : public Dialogs {
  protected:
    void SetUp() override {
        Dialogs::SetUp();
        g_outer = g_inner = nullptr;
        g_commands.clear();
    }
};

TEST_F(DialogsReset, ModalInsideModalAndOwnerDisabledUntilEnd) {
    HWND main = MakeWindow("Main");
    HWND outerDialog = 0;
    bool mainDisabledInOuter = false, outerDisabledInInner = false;
    int innerResult = 0;
    g_outer = [&](HWND d, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) {
            outerDialog = d;
            mainDisabledInOuter = !IsWindowEnabled(main);
            return TRUE;
        }
        if (m == WM_COMMAND && w == 11) {
            innerResult = DialogBox(instance, "Inner", d, InnerProc);
            return TRUE;
        }
        if (m == WM_COMMAND && w == 14) {
            EndDialog(d, 77);
            return TRUE;
        }
        return FALSE;
    };
    g_inner = [&](HWND d, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) outerDisabledInInner = !IsWindowEnabled(outerDialog);
        if (m == WM_COMMAND && w == 1) {
            EndDialog(d, 5);
            return TRUE;
        }
        return FALSE;
    };
    Push("click 11\nclick 1\nclick 14\n");
    EXPECT_EQ(DialogBox(instance, "Outer", main, OuterProc), 77);
    EXPECT_EQ(innerResult, 5);
    EXPECT_TRUE(mainDisabledInOuter);
    EXPECT_TRUE(outerDisabledInInner);
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_FALSE(IsWindow(outerDialog));
    EXPECT_EQ(GetActiveWindow(), main);
}

TEST_F(DialogsReset, EndDialogFromInsideANestedLoopEndsTheRightDialog) {
    HWND main = MakeWindow("Main");
    HWND outerDialog = 0;
    int innerResult = 0;
    bool outerAliveAfterInner = false;
    g_outer = [&](HWND d, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) outerDialog = d;
        if (m == WM_COMMAND && w == 11) {
            innerResult = DialogBox(instance, "Inner", d, InnerProc);
            outerAliveAfterInner = IsWindow(d);
            return TRUE;
        }
        return FALSE;
    };
    // A posted message handled inside the inner loop ends the outer dialog; the inner one
    // stays until its own button.
    g_inner = [&](HWND d, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) PostMessage(main, WM_USER, 0, 0);
        if (m == WM_COMMAND && w == 1) {
            EndDialog(d, 9);
            return TRUE;
        }
        return FALSE;
    };
    Hook() = [&](HWND hwnd, UINT message, WPARAM, LPARAM, bool&) -> LRESULT {
        if (hwnd == main && message == WM_USER) EndDialog(outerDialog, 3);
        return 0;
    };
    Push("click 11\nclick 1\n");
    EXPECT_EQ(DialogBox(instance, "Outer", main, OuterProc), 3);
    EXPECT_EQ(innerResult, 9);
    EXPECT_TRUE(outerAliveAfterInner);
    EXPECT_EQ(SeenOf(WM_USER).size(), 1u); // the modal loop dispatched the main window's message
}

TEST_F(DialogsReset, EscapeSendsIdTwoAndAnIgnoringDialogStays) {
    HWND main = MakeWindow("Main");
    int escapes = 0;
    g_outer = [&](HWND d, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_COMMAND && w == IDCANCEL) {
            escapes++; // ignored: the dialog stays open
            return TRUE;
        }
        if (m == WM_COMMAND && w == 14) {
            EndDialog(d, 1);
            return TRUE;
        }
        return FALSE;
    };
    Push("key Escape\nkey Escape\nclick 14\n");
    EXPECT_EQ(DialogBox(instance, "Outer", main, OuterProc), 1);
    EXPECT_EQ(escapes, 2);
    ASSERT_EQ(g_commands.size(), 3u);
    EXPECT_EQ(g_commands[0], (std::pair<std::string, int>{"Outer", IDCANCEL}));
}

// Runs what is queued through the dialog's keyboard handling, as a modeless dialog's loop does.
void PumpDialog(HWND dialog) {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        if (!IsDialogMessage(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
}

TEST_F(DialogsReset, TabFollowsTemplateOrderAndEnterPressesTheDefaultButton) {
    HWND dialog = CreateDialogParam(instance, "Outer", 0, OuterProc, 0);
    ASSERT_TRUE(IsWindow(dialog));
    // The procedure gave FALSE to WM_INITDIALOG; activation put the focus on the first tab stop.
    std::vector<int> seen{GetDlgCtrlID(GetFocus())};
    for (const char* key : {"Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"}) {
        ASSERT_TRUE(w16::headless::Key(key));
        PumpDialog(dialog);
        seen.push_back(GetDlgCtrlID(GetFocus()));
    }
    // Tab stops: 11, 13, 14 (15 is disabled, 12 is no tab stop), wrapping round.
    EXPECT_EQ(seen, (std::vector<int>{11, 13, 14, 11, 14, 13}));
    EXPECT_TRUE(g_commands.empty()); // Tab sends no command

    // Enter away from the buttons presses the default button (DM_GETDEFID).
    SetFocus(GetDlgItem(dialog, 12));
    ASSERT_TRUE(w16::headless::Key("Enter"));
    PumpDialog(dialog);
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].second, 13);
    EXPECT_EQ(LOWORD(SendMessage(dialog, DM_GETDEFID, 0, 0)), 13);
    EXPECT_EQ(HIWORD(SendMessage(dialog, DM_GETDEFID, 0, 0)), DC_HASDEFID);
}

TEST_F(DialogsReset, EnterWithoutADefaultButtonSendsIdOk) {
    HWND dialog = CreateDialogParam(instance, "NoDefault", 0, OuterProc, 0);
    ASSERT_TRUE(IsWindow(dialog));
    EXPECT_EQ(SendMessage(dialog, DM_GETDEFID, 0, 0), 0);
    SetFocus(GetDlgItem(dialog, 3));
    ASSERT_TRUE(w16::headless::Key("Enter"));
    PumpDialog(dialog);
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].second, IDOK);
}

TEST_F(DialogsReset, SpaceOnAFocusedButtonClicksIt) {
    HWND dialog = CreateDialogParam(instance, "Outer", 0, OuterProc, 0);
    HWND third = GetDlgItem(dialog, 14);
    SetFocus(third);
    ASSERT_TRUE(w16::headless::Key("Space"));
    PumpDialog(dialog);
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].second, 14);
}

TEST_F(DialogsReset, ModelessDialogGetsItsParamAndDefaultHandlingOnFalse) {
    LPARAM seen = 0;
    int value = 5;
    g_outer = [&](HWND, UINT m, WPARAM, LPARAM l) -> BOOL {
        if (m == WM_INITDIALOG) seen = l;
        return FALSE;
    };
    HWND dialog = CreateDialogParam(instance, "Outer", 0, OuterProc, (LPARAM)&value);
    ASSERT_TRUE(IsWindow(dialog));
    EXPECT_EQ(seen, (LPARAM)&value);
    // FALSE for WM_GETTEXT: the default handling answers with the caption.
    char text[16];
    EXPECT_EQ(GetWindowText(dialog, text, sizeof text), 5);
    EXPECT_STREQ(text, "Outer");
    // WM_CLOSE by default is the Cancel command, not a destroy.
    SendMessage(dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].second, IDCANCEL);
}

TEST_F(DialogsReset, DialogUnitsFollowTheDialogFont) {
    HWND dialog = CreateDialogParam(instance, "Outer", 0, OuterProc, 0);
    // "Helv" 8 points: 11 pixels high, 6 wide in the headless metrics.
    RECT client, button;
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, 200 * 6 / 4);
    EXPECT_EQ(client.bottom, 100 * 11 / 8);
    GetWindowRect(GetDlgItem(dialog, 13), &button);
    EXPECT_EQ(button.right - button.left, 40 * 6 / 4);
    EXPECT_EQ(button.bottom - button.top, 14 * 11 / 8);
}

TEST_F(DialogsReset, ClickOnADisabledButtonDoesNothing) {
    HWND dialog = CreateDialogParam(instance, "Outer", 0, OuterProc, 0);
    EXPECT_FALSE(w16::headless::Click(15));
    EXPECT_TRUE(w16::headless::Click(14));
    w16::headless::RunUntilIdle();
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].second, 14);
    // The button's notification carries its handle and BN_CLICKED.
    EXPECT_TRUE(IsWindow(dialog));
}

// Message filters: a modal dialog's loop hands every message to the program's filters first,
// newest first, so that a modeless dialog of the program keeps its keys under the modal one.
std::vector<std::string> g_filtered; // "name code message" as the filters saw them
HWND g_modeless = 0;
HHOOK g_newer = 0;

LRESULT OlderFilter(int code, WPARAM, LPARAM lParam) {
    MSG* msg = (MSG*)lParam;
    if (msg->message == WM_KEYDOWN) g_filtered.push_back("older " + std::to_string(code));
    return code >= 0 && IsDialogMessage(g_modeless, msg);
}

LRESULT NewerFilter(int code, WPARAM wParam, LPARAM lParam) {
    if (((MSG*)lParam)->message == WM_KEYDOWN)
        g_filtered.push_back("newer " + std::to_string(code));
    return CallNextHookEx(g_newer, code, wParam, lParam);
}

TEST_F(DialogsReset, FiltersTakeTheModalLoopsMessagesFirstNewestFirst) {
    HWND main = MakeWindow("Main");
    g_modeless = CreateDialogParam(instance, "Outer", main, OuterProc, 0);
    ASSERT_TRUE(IsWindow(g_modeless));
    g_filtered.clear();
    HHOOK older = SetWindowsHookEx(WH_MSGFILTER, OlderFilter, instance, 0);
    g_newer = SetWindowsHookEx(WH_MSGFILTER, NewerFilter, instance, 0);
    ASSERT_NE(older, 0u);
    ASSERT_NE(g_newer, 0u);
    EXPECT_NE(older, g_newer);
    HWND modal = 0;
    int focusAfterTab = 0;
    g_outer = [&](HWND d, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG && d != g_modeless) {
            modal = d;
            PostMessage(d, WM_USER + 1, 0, 0); // once it is up
            return FALSE;
        }
        if (m == WM_USER + 1) {
            SetFocus(GetDlgItem(g_modeless, 11)); // the person is in the modeless dialog
            return TRUE;
        }
        if (m == WM_COMMAND && d == g_modeless && w == IDCANCEL) {
            focusAfterTab = GetDlgCtrlID(GetFocus());
            EndDialog(modal, 3);
            return TRUE;
        }
        return FALSE;
    };
    // Tab moves on in the modeless dialog; Escape is its Cancel, which ends the modal one.
    Push("key Tab\nkey Escape\n");
    EXPECT_EQ(DialogBox(instance, "Outer", main, OuterProc), 3);
    EXPECT_EQ(focusAfterTab, 13);
    ASSERT_EQ(g_commands.size(), 1u); // the modal dialog had none of the keys
    EXPECT_EQ(g_filtered, (std::vector<std::string>{"newer 0", "older 0", "newer 0", "older 0"}));

    // Unhooked, a filter is passed no more; only WH_MSGFILTER with a procedure is taken.
    EXPECT_TRUE(UnhookWindowsHookEx(g_newer));
    EXPECT_FALSE(UnhookWindowsHookEx(g_newer));
    g_filtered.clear();
    SetFocus(GetDlgItem(g_modeless, 13));
    MSG key{GetDlgItem(g_modeless, 13), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_TRUE(CallMsgFilter(&key, MSGF_USER + 7));
    EXPECT_EQ(g_filtered, (std::vector<std::string>{"older 4103"}));
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 14);
    MSG elsewhere{main, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_FALSE(CallMsgFilter(&elsewhere, MSGF_USER));
    EXPECT_TRUE(UnhookWindowsHookEx(older));
    EXPECT_FALSE(CallMsgFilter(&key, MSGF_USER));
    EXPECT_EQ(SetWindowsHookEx(2, OlderFilter, instance, 0), 0u); // another kind of hook
    EXPECT_EQ(SetWindowsHookEx(WH_MSGFILTER, nullptr, instance, 0), 0u);
}

// SetActiveWindow activates a shown, enabled window and refuses the others.
TEST_F(DialogsReset, SetActiveWindowTakesOnlyAWindowThatCanBeActive) {
    HWND main = MakeWindow("Main");
    HWND dialog = CreateDialogParam(instance, "Outer", main, OuterProc, 0);
    ASSERT_EQ(GetActiveWindow(), dialog);
    SetFocus(GetDlgItem(dialog, 14));
    EXPECT_EQ(SetActiveWindow(main), dialog);
    EXPECT_EQ(GetActiveWindow(), main);
    // The dialog's focus comes back with it.
    EXPECT_EQ(SetActiveWindow(dialog), main);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 14);
    EXPECT_EQ(SetActiveWindow(GetDlgItem(dialog, 13)), 0); // a control
    EnableWindow(main, FALSE);
    EXPECT_EQ(SetActiveWindow(main), 0);
    ShowWindow(dialog, SW_HIDE);
    EXPECT_EQ(SetActiveWindow(dialog), 0);
    EXPECT_TRUE(IsChild(dialog, GetDlgItem(dialog, 13)));
    EXPECT_FALSE(IsChild(dialog, dialog));
    EXPECT_FALSE(IsChild(main, GetDlgItem(dialog, 13))); // owned, not a child
}

} // namespace
