// Windows: creation results, placement, sizes, destruction order, class words, texts, and the
// memory and thunks of a program that are back to zero once its windows are gone.
#include "user_fixture.h"

#include <cstring>

using namespace w16test;

namespace {

// Checks how windows are made, placed, sized, named and destroyed, and that what they hold is
// given back. A test makes its windows, steers their window procedure through Hook() where it
// needs to, and then judges return values, rectangles and the messages recorded in Log(). Tests
// that care about one step clear the log just before it, so that creation messages do not count.
// The script below gives the program two icons with different pictures and a dialog whose combo
// box carries memory handles.
const char* kScript = R"(
400 ICON
BEGIN
  "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "0000000000000000000000000000000F" "0000000000000000000000000000000F" "0000000000000000000000000000000F"
  "................................"
END
450 ICON
BEGIN
  "................................" "................................" "................................"
  "................................" "................................" "................................"
  "................................" "................................" "................................"
  "................................" "................................" "................................"
  "................................" "................................" "................................"
  "................................" "................................" "................................"
  "................................" "................................" "................................"
  "................................" "................................" "................................"
  "................................" "................................" "................................"
  "................................" "................................" "................................"
  "................................" "................................"
END
Owned DIALOG 0, 0, 100, 50
STYLE WS_POPUP | WS_VISIBLE | WS_CAPTION
BEGIN
  COMBOBOX 7, 5, 5, 80, 40
  PUSHBUTTON "Close", 8, 5, 30, 40, 14
END
)";

class Windows : public W16Test {
  protected:
    const char* Resources() override { return kScript; }
};

// The answers 0 and 1 to WM_CREATE both leave a working window; -1 makes CreateWindow give up and
// return 0.
TEST_F(Windows, CreateResultZeroOrOneKeepsTheWindowMinusOneStopsIt) {
    for (LRESULT result : {0, 1, -1}) {
        Hook() = [&](HWND, UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
            // Only WM_CREATE is marked as handled, because the result under test is meant as the
            // answer to that message alone.
            if (message == WM_CREATE) handled = true;
            return result;
        };
        HWND w = MakeWindow();
        if (result == -1) {
            EXPECT_EQ(w, 0);
        } else {
            EXPECT_TRUE(IsWindow(w)) << result;
            DestroyWindow(w);
        }
    }
}

// The address of param travels through CreateWindow into the CREATESTRUCT that WM_CREATE gets in
// its lParam, and the hook reads 42 back through it.
TEST_F(Windows, CreateGetsItsCreateStructAndSizeComesAfterIt) {
    int param = 42;
    int seenParam = 0;
    Hook() = [&](HWND, UINT message, WPARAM, LPARAM lParam, bool&) -> LRESULT {
        if (message == WM_CREATE) seenParam = *(int*)((const CREATESTRUCT*)lParam)->lpCreateParams;
        return 0;
    };
    HWND w = CreateWindow("TestWindow", "T", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, 0, 0, instance,
                          &param);
    EXPECT_EQ(seenParam, 42);
    ASSERT_TRUE(IsWindow(w));
    // WM_CREATE and WM_SIZE make at least two entries, and the check must stop the test here
    // because Log()[0] is read next.
    ASSERT_GE(Log().size(), 2u);
    EXPECT_EQ(Log()[0].message, (UINT)WM_CREATE);
    std::vector<Seen> sizes = SeenOf(WM_SIZE);
    // Creation reports the size once. A second WM_SIZE would fail here even if it carried the same
    // numbers.
    ASSERT_EQ(sizes.size(), 1u);
    RECT client;
    GetClientRect(w, &client);
    // WM_SIZE packs the client width in the low word and the height in the high word. A client
    // rectangle starts at 0,0, so its right and bottom are those same numbers.
    EXPECT_EQ(LOWORD(sizes[0].lParam), client.right);
    EXPECT_EQ(HIWORD(sizes[0].lParam), client.bottom);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_GT(r.right - r.left, client.right); // the frame is part of the window rectangle
}

TEST_F(Windows, DefaultPositionAndSize) {
    // Width and height are plain 0 here, not CW_USEDEFAULT, and together with the default position
    // they still give the default size of 640 by 480.
    HWND w = CreateWindow("TestWindow", "T", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 0,
                          0, 0, 0, instance, nullptr);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 40); // the headless driver's documented default
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right - r.left, 640);
    EXPECT_EQ(r.bottom - r.top, 480);
    // A given size stays with a default position.
    HWND v = CreateWindow("TestWindow", "T", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 5, 200, 100, 0, 0,
                          instance, nullptr);
    // Only the size is judged for this window; where a default x with a y of 5 puts it is left
    // open.
    GetWindowRect(v, &r);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_EQ(r.bottom - r.top, 100);
}

// A child is placed relative to the client area of its parent, while GetWindowRect answers in
// screen coordinates, so the parent's position and frame have to be added.
TEST_F(Windows, ChildRectangleIsInScreenCoordinates) {
    HWND w = MakeWindow();
    // For a WS_CHILD window the menu argument carries the control's number, which GetDlgCtrlID
    // gives back below.
    HWND c = CreateWindow("TestWindow", "child", WS_CHILD | WS_VISIBLE, 5, 6, 50, 40, w, (HMENU)33,
                          instance, nullptr);
    RECT child;
    GetWindowRect(c, &child);
    // The window at 10,20 with a 4-pixel frame and a 20-pixel caption (the headless frame).
    EXPECT_EQ(child.left, 10 + 4 + 5);
    // The 24 is the frame and the caption together, so the top is 20 + 24 + 6 = 50. On the left
    // only the frame counts: 10 + 4 + 5 = 19.
    EXPECT_EQ(child.top, 20 + 24 + 6);
    EXPECT_EQ(child.right - child.left, 50);
    EXPECT_EQ(child.bottom - child.top, 40);
    EXPECT_EQ(GetDlgCtrlID(c), 33);
    EXPECT_EQ(GetParent(c), w);
}

TEST_F(Windows, ResizeSendsTheClientSize) {
    HWND w = MakeWindow();
    w16::headless::RunUntilIdle();
    // Messages left over from creation are run and then forgotten, so that the first WM_SIZE in
    // the log is the one the script causes.
    Log().clear();
    Push("size 123 45\n");
    // The script's action runs when the loop is idle; then the window is closed as a person would.
    QuitOnDestroy();
    // Returns once the window is destroyed, which is why QuitOnDestroy has to be called before it.
    RunLoop();
    std::vector<Seen> sizes = SeenOf(WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    // The script's 123 by 45 is the client area without the frame. Only the first WM_SIZE is
    // judged, so later ones do no harm.
    EXPECT_EQ(sizes[0].lParam, MAKELONG(123, 45));
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(Windows, DestroyTakesOwnedWindowsFirstThenChildrenAfterTheParentsDestroy) {
    HWND main = MakeWindow("Main");
    HWND child = CreateWindow("TestWindow", "child", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, main,
                              (HMENU)1, instance, nullptr);
    // With WS_POPUP the window argument names an owner, not a parent. That difference from the
    // WS_CHILD window above decides which of the two goes before main.
    HWND owned = CreateWindow("TestWindow", "owned", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, main, 0,
                              instance, nullptr);
    bool childAliveAtParentDestroy = false;
    Hook() = [&](HWND hwnd, UINT message, WPARAM, LPARAM, bool&) -> LRESULT {
        // The log shows only the order of the messages, so whether the child still exists during
        // its parent's WM_DESTROY has to be asked from inside that message.
        if (message == WM_DESTROY && hwnd == main) childAliveAtParentDestroy = IsWindow(child);
        return 0;
    };
    Log().clear();
    DestroyWindow(main);
    std::vector<Seen> destroys = SeenOf(WM_DESTROY);
    // One WM_DESTROY for each of the three windows; the indexes below rely on this count.
    ASSERT_EQ(destroys.size(), 3u);
    EXPECT_EQ(destroys[0].hwnd, owned);
    EXPECT_EQ(destroys[1].hwnd, main);
    EXPECT_EQ(destroys[2].hwnd, child);
    EXPECT_TRUE(childAliveAtParentDestroy);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(owned));
}

// No hook is set, so WM_CLOSE reaches the default handling, which destroys the window.
TEST_F(Windows, CloseByDefaultDestroysTheWindow) {
    HWND w = MakeWindow();
    SendMessage(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(Windows, TextsAreCutToTheBuffer) {
    HWND w = MakeWindow("Hello world");
    // Room for five characters and the terminating zero: "Hello world" is cut to "Hello", and the
    // returned count leaves out the zero.
    char buffer[6];
    EXPECT_EQ(GetWindowText(w, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "Hello");
    // The length is that of the whole text, 11, however little the buffer above could take.
    EXPECT_EQ(SendMessage(w, WM_GETTEXTLENGTH, 0, 0), 11);
    SetWindowText(w, "Bye");
    EXPECT_EQ(GetWindowText(w, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "Bye");
}

TEST_F(Windows, ClassIconChangesEveryWindowOfTheClass) {
    HICON icon400 = LoadIcon(instance, MAKEINTRESOURCE(400));
    HICON icon450 = LoadIcon(instance, MAKEINTRESOURCE(450));
    // Two failed loads would both give 0 and pass the equality check below, so a 0 has to end the
    // test here.
    ASSERT_NE(icon400, 0);
    ASSERT_NE(icon450, 0);
    EXPECT_EQ(LoadIcon(instance, MAKEINTRESOURCE(400)), icon400); // loaded once
    // The script has no icon 401, and a missing resource gives 0.
    EXPECT_EQ(LoadIcon(instance, MAKEINTRESOURCE(401)), 0);
    HWND a = MakeWindow("A");
    HWND b = MakeWindow("B");
    // SetClassWord returns the word it replaces: 0 while the class has no icon, then icon 400 when
    // 450 takes its place.
    EXPECT_EQ(SetClassWord(a, GCW_HICON, icon400), 0);
    EXPECT_EQ(SetClassWord(a, GCW_HICON, icon450), icon400);
    // The icon was set through a but is read through b, which shows that the word belongs to the
    // class and not to one window.
    EXPECT_EQ(GetClassWord(b, GCW_HICON), icon450);
    EXPECT_NE(w16::headless::Picture(b).find("icon 450"), std::string::npos);
}

// Program memory that windows own is released through their WM_DESTROY, dialogs and controls
// included. Needs the kernel's counts (GlobalAlloc, MakeProcInstance).
HGLOBAL g_block = 0;
// Ties three blocks to the life of the dialog. Their handles are kept only as item data of combo
// box 7, so WM_DESTROY has to read them back from the control to free them.
BOOL OwnedProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        for (int i = 0; i < 3; i++) {
            HGLOBAL h = GlobalAlloc(GHND, 16);
            // The message returns the new item's index, which is needed to attach the handle to
            // that same item.
            int index = (int)SendDlgItemMessage(dialog, 7, CB_ADDSTRING, 0, (LPARAM) "item");
            SendDlgItemMessage(dialog, 7, CB_SETITEMDATA, (WPARAM)index, (LPARAM)h);
        }
        return TRUE;
    }
    if (message == WM_DESTROY) {
        // The controls are still there while the dialog is being destroyed.
        int count = (int)SendDlgItemMessage(dialog, 7, CB_GETCOUNT, 0, 0);
        for (int i = 0; i < count; i++)
            GlobalFree((HGLOBAL)SendDlgItemMessage(dialog, 7, CB_GETITEMDATA, (WPARAM)i, 0));
        return TRUE;
    }
    return FALSE;
}

TEST_F(Windows, MemoryAndThunksAreBackToZeroAfterDestroy) {
    // The counts are compared with these starting values, so blocks and thunks that exist already
    // do not matter.
    int blocks = W16LiveBlocks(), thunks = W16LiveThunks();
    Hook() = [&](HWND, UINT message, WPARAM, LPARAM, bool&) -> LRESULT {
        if (message == WM_CREATE) g_block = GlobalAlloc(GHND, 100);
        if (message == WM_DESTROY) GlobalFree(g_block);
        return 0;
    };
    HWND main = MakeWindow();
    FARPROC thunk = MakeProcInstance((FARPROC)OwnedProc, instance);
    // main is the dialog's owner, so destroying main is enough to destroy the dialog too.
    HWND dialog = CreateDialogParam(instance, "Owned", main, (DLGPROC)thunk, 0);
    ASSERT_TRUE(IsWindow(dialog));
    // One block comes from the hook at main's WM_CREATE and three from the dialog's WM_INITDIALOG.
    EXPECT_EQ(W16LiveBlocks(), blocks + 4);
    EXPECT_EQ(W16LiveThunks(), thunks + 1);
    DestroyWindow(main); // takes the dialog along first
    // The thunk must outlive the dialog, because the WM_DESTROY that frees the three blocks still
    // reaches OwnedProc through it.
    FreeProcInstance(thunk);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(W16LiveBlocks(), blocks);
    EXPECT_EQ(W16LiveThunks(), thunks);
}

} // namespace
