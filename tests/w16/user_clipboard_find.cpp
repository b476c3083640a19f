// The clipboard calls, registered messages, the edit control, check boxes and radio buttons,
// and the Find dialog that is made of them, on the headless display.
#include "user_fixture.h"
#include "w16/display/driver.h"

#include <cstring>

using namespace w16test;

namespace {

HGLOBAL TextBlock(const char* text) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (DWORD)std::strlen(text) + 1);
    std::strcpy((char*)GlobalLock(block), text);
    GlobalUnlock(block);
    return block;
}

std::string ScreenClipboard() {
    std::string screen = w16::headless::Screen();
    size_t at = screen.find("clipboard ");
    return at == std::string::npos ? "(none)" : screen.substr(at, screen.find('\n', at) - at);
}

class Clipboard : public W16Test {};

// The text put there is the desktop's (the headless picture shows it); the block goes to the
// system, which frees it when the clipboard is emptied.
TEST_F(Clipboard, TextGoesThereAndTheBlockBelongsToTheSystem) {
    HWND w = MakeWindow();
    int before = W16LiveBlocks();
    ASSERT_TRUE(OpenClipboard(w));
    EXPECT_FALSE(OpenClipboard(w)); // one at a time
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL block = TextBlock("one\ntwo \xE9\n");
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
    EXPECT_EQ(GetClipboardData(CF_TEXT), block); // the same text: the block held
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(ScreenClipboard(), "clipboard \"one\\ntwo \xC3\xA9\\n\""); // é as UTF-8
    EXPECT_EQ(W16LiveBlocks(), before + 1);
    ASSERT_TRUE(OpenClipboard(w));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(W16LiveBlocks(), before); // freed by the system
    EXPECT_EQ(ScreenClipboard(), "(none)");
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

// Every call but OpenClipboard needs the clipboard open; only text is taken, and a block that
// is not taken stays the caller's.
TEST_F(Clipboard, CallsOutsideAnOpenClipboardAndOtherFormatsAreRefused) {
    HWND w = MakeWindow();
    HGLOBAL block = TextBlock("x");
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), 0);
    EXPECT_EQ(GetClipboardData(CF_TEXT), 0);
    ASSERT_TRUE(OpenClipboard(w));
    EXPECT_EQ(SetClipboardData(2, block), 0); // a bitmap format
    EXPECT_EQ(SetClipboardData(CF_TEXT, 0), 0);
    EXPECT_EQ(GetClipboardData(2), 0);
    CloseClipboard();
    EXPECT_EQ(GlobalFree(block), 0); // still the caller's, freed once
}

// What another program puts there comes back as a block of the system's, in the code page,
// with what the code page lacks as '?'. A block without a zero is read to its end only.
TEST_F(Clipboard, TextFromAnotherProgramComesBack) {
    QuitOnDestroy();
    HWND w = MakeWindow();
    Push("clipboard \"caf\\xC3\\xA9 \\xE2\\x82\\xAC \\xE2\\x98\\xBA\\n\"\n");
    RunLoop(); // the script's line, then the window closed as the person would
    w = MakeWindow();
    ASSERT_TRUE(OpenClipboard(w));
    HGLOBAL got = GetClipboardData(CF_TEXT);
    ASSERT_NE(got, 0);
    EXPECT_STREQ((const char*)GlobalLock(got), "caf\xE9 \x80 ?\n");
    GlobalUnlock(got);
    CloseClipboard();

    HGLOBAL unterminated = GlobalAlloc(GMEM_MOVEABLE, 3);
    std::memcpy(GlobalLock(unterminated), "abc", 3);
    GlobalUnlock(unterminated);
    ASSERT_TRUE(OpenClipboard(w));
    EXPECT_EQ(SetClipboardData(CF_TEXT, unterminated), unterminated);
    CloseClipboard();
    EXPECT_EQ(ScreenClipboard(), "clipboard \"abc\"");
}

TEST(CodePage, ClipboardTextRoundTrips) {
    struct Case {
        std::string ansi, utf8;
    } cases[] = {
        {"plain\tline\n", "plain\tline\n"},
        {"\xE9\xFC\x80", "\xC3\xA9\xC3\xBC\xE2\x82\xAC"},
        {"\x81", "?"}, // no character in the code page
    };
    for (const Case& c : cases) {
        EXPECT_EQ(w16::AnsiToUtf8(c.ansi), c.utf8);
        if (c.utf8 != "?") {
            EXPECT_EQ(w16::Utf8ToAnsi(c.utf8), c.ansi);
        }
    }
    // Broken UTF-8: each byte that starts nothing whole is one '?'.
    EXPECT_EQ(w16::Utf8ToAnsi("a\xC3"), "a?");
    EXPECT_EQ(w16::Utf8ToAnsi("\xE2\x82z"), "??z");
}

TEST_F(Clipboard, RegisteredMessagesAreOneNumberPerNameWhateverItsCase) {
    UINT find = RegisterWindowMessage(FINDMSGSTRING);
    EXPECT_GE(find, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage("COMMDLG_FINDREPLACE"), find);
    EXPECT_NE(RegisterWindowMessage("another"), find);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
}

// ---- Edit controls, check boxes, radio buttons.

const char* kControls = R"(
Boxes DIALOG 0, 0, 200, 100
STYLE WS_POPUP | WS_VISIBLE | WS_CAPTION
CAPTION "Boxes"
BEGIN
  CONTROL "", 10, "edit", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 5, 5, 90, 12
  CONTROL "Check", 11, "button", BS_AUTOCHECKBOX | WS_TABSTOP, 5, 20, 60, 12
  CONTROL "A", 12, "button", BS_AUTORADIOBUTTON | WS_GROUP, 5, 35, 30, 12
  CONTROL "B", 13, "button", BS_AUTORADIOBUTTON, 40, 35, 30, 12
  CONTROL "C", 14, "button", BS_AUTORADIOBUTTON | WS_GROUP, 80, 35, 30, 12
  CONTROL "OK", 1, "button", BS_DEFPUSHBUTTON | WS_TABSTOP, 5, 60, 40, 14
END
)";

std::vector<std::pair<int, int>> g_notes; // control id, notification code
BOOL BoxesProc(HWND, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND) g_notes.push_back({(int)w, (int)HIWORD(l)});
    return m == WM_INITDIALOG;
}

class Boxes : public W16Test {
  protected:
    const char* Resources() override { return kControls; }
    void SetUp() override {
        W16Test::SetUp();
        g_notes.clear();
        dialog = CreateDialogParam(instance, "Boxes", 0, BoxesProc, 0);
        ASSERT_NE(dialog, 0);
    }
    std::string Line(int id) {
        std::string picture = w16::headless::Picture(dialog);
        std::string key = " " + std::to_string(id) + " ";
        size_t at = picture.find(key);
        if (at == std::string::npos) return "";
        size_t start = picture.rfind('\n', at) + 1;
        return picture.substr(start, picture.find('\n', at) - start);
    }
    HWND dialog = 0;
};

// The person's text reaches the program with EN_CHANGE, cut to the limit the program set: at
// the limit it is whole, one past it loses its last character.
TEST_F(Boxes, EditTakesThePersonsTextUpToItsLimit) {
    SendDlgItemMessage(dialog, 10, EM_LIMITTEXT, 5, 0);
    struct Case {
        const char* typed;
        const char* kept;
    } cases[] = {{"abcde", "abcde"}, {"abcdef", "abcde"}, {"", ""}};
    for (const Case& c : cases) {
        g_notes.clear();
        ASSERT_TRUE(w16::headless::Type(10, c.typed));
        w16::headless::RunUntilIdle();
        char text[16];
        GetDlgItemText(dialog, 10, text, sizeof text);
        EXPECT_STREQ(text, c.kept);
        EXPECT_EQ(Line(10).rfind(std::string("  edit 10 \"") + c.kept + "\"", 0), 0u) << Line(10);
        EXPECT_EQ(g_notes, (std::vector<std::pair<int, int>>{{10, EN_CHANGE}}));
    }
    // A program's own text is cut to the limit too.
    SetDlgItemText(dialog, 10, "1234567");
    char text[16];
    GetDlgItemText(dialog, 10, text, sizeof text);
    EXPECT_STREQ(text, "12345");
}

// A click toggles an automatic check box; a radio button is checked and the others of its
// group (up to the next WS_GROUP) are not, while another group keeps its own.
TEST_F(Boxes, ChecksFollowClicksWithinTheirGroup) {
    CheckDlgButton(dialog, 14, BST_CHECKED);
    struct Step {
        int click;
        UINT check, a, b, c;
    } steps[] = {
        {11, 1, 0, 0, 1}, {11, 0, 0, 0, 1}, {12, 0, 1, 0, 1}, {13, 0, 0, 1, 1}, {13, 0, 0, 1, 1},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(w16::headless::Click(s.click));
        w16::headless::RunUntilIdle();
        EXPECT_EQ(IsDlgButtonChecked(dialog, 11), s.check) << "after " << s.click;
        EXPECT_EQ(IsDlgButtonChecked(dialog, 12), s.a) << "after " << s.click;
        EXPECT_EQ(IsDlgButtonChecked(dialog, 13), s.b) << "after " << s.click;
        EXPECT_EQ(IsDlgButtonChecked(dialog, 14), s.c) << "after " << s.click;
    }
    EXPECT_EQ(Line(13), "  radio 13 \"B\" checked focus");
    EXPECT_EQ(Line(11), "  checkbox 11 \"Check\"");
    EXPECT_EQ(g_notes.back(), (std::pair<int, int>{13, BN_CLICKED}));
}

// ---- The Find dialog.

struct Found {
    DWORD flags;
    std::string what;
};
std::vector<Found> g_found;
UINT g_findMessage;

class FindDialog : public W16Test {
  protected:
    void SetUp() override {
        W16Test::SetUp();
        g_found.clear();
        g_findMessage = RegisterWindowMessage(FINDMSGSTRING);
        Hook() = [](HWND, UINT message, WPARAM, LPARAM lParam, bool& handled) -> LRESULT {
            if (message != g_findMessage) return 0;
            const FINDREPLACE* fr = (const FINDREPLACE*)lParam;
            g_found.push_back({fr->Flags, fr->lpstrFindWhat});
            handled = true;
            return 0;
        };
        owner = MakeWindow();
        std::memset(&record, 0, sizeof record);
        record.lStructSize = sizeof record;
        record.hwndOwner = owner;
        record.Flags = FR_DOWN;
        std::strcpy(what, "start");
        record.lpstrFindWhat = what;
        record.wFindWhatLen = sizeof what;
    }
    // Runs what is queued with the dialog's keys through IsDialogMessage, as a program's loop.
    void Pump() {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            if (IsWindow(dialog) && IsDialogMessage(dialog, &msg)) continue;
            DispatchMessage(&msg);
        }
    }
    void Click(int id) {
        ASSERT_TRUE(w16::headless::Click(id)) << id;
        Pump();
    }
    void Key(const char* name) {
        ASSERT_TRUE(w16::headless::Key(name)) << name;
        Pump();
    }
    void Type(const char* text) {
        ASSERT_TRUE(w16::headless::Type(FIND_WHAT_EDIT, text));
        Pump();
    }
    HWND owner = 0, dialog = 0;
    FINDREPLACE record;
    char what[8];
};

TEST_F(FindDialog, EachFindNextAndTheCloseReachTheOwner) {
    dialog = FindText(&record);
    ASSERT_NE(dialog, 0);
    EXPECT_TRUE(IsWindowVisible(dialog));
    Click(IDOK);
    Type("toolongtext");
    Click(FIND_MATCH_CASE);
    Click(FIND_UP);
    Key("Enter");
    Key("Escape");
    ASSERT_EQ(g_found.size(), 3u);
    EXPECT_EQ(g_found[0].flags & (FR_FINDNEXT | FR_DOWN | FR_MATCHCASE), FR_FINDNEXT | FR_DOWN);
    EXPECT_EQ(g_found[0].what, "start");
    // Cut to the record's buffer: 7 characters and the zero.
    EXPECT_EQ(g_found[1].what, "toolong");
    EXPECT_EQ(g_found[1].flags & (FR_FINDNEXT | FR_DOWN | FR_MATCHCASE),
              FR_FINDNEXT | FR_MATCHCASE);
    EXPECT_TRUE(g_found[2].flags & FR_DIALOGTERM);
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(FindDialog, AnEmptyTextLeavesFindNextGreyed) {
    what[0] = 0;
    dialog = FindText(&record);
    ASSERT_NE(dialog, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
    Key("Enter");
    Type("x");
    Key("Enter");
    ASSERT_EQ(g_found.size(), 1u);
    EXPECT_EQ(g_found[0].what, "x");
}

TEST_F(FindDialog, ARecordThatIsNotOneIsRefused) {
    struct Case {
        const char* name;
        void (*spoil)(FINDREPLACE&);
        DWORD error;
    } cases[] = {
        {"wrong size", [](FINDREPLACE& r) { r.lStructSize = 12; }, CDERR_INITIALIZATION},
        {"no owner", [](FINDREPLACE& r) { r.hwndOwner = 0x7777; }, CDERR_INITIALIZATION},
        {"no buffer", [](FINDREPLACE& r) { r.lpstrFindWhat = nullptr; }, CDERR_INITIALIZATION},
        {"a buffer of no bytes", [](FINDREPLACE& r) { r.wFindWhatLen = 0; },
         FRERR_BUFFERLENGTHZERO},
    };
    for (const Case& c : cases) {
        FINDREPLACE spoilt = record;
        c.spoil(spoilt);
        EXPECT_EQ(FindText(&spoilt), 0) << c.name;
        EXPECT_EQ(CommDlgExtendedError(), c.error) << c.name;
    }
    // One byte is room for the zero alone: the dialog opens with nothing in it.
    record.wFindWhatLen = 1;
    dialog = FindText(&record);
    ASSERT_NE(dialog, 0);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(SendDlgItemMessage(dialog, 1152, WM_GETTEXTLENGTH, 0, 0), 0);
}

} // namespace
