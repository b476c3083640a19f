// The headless script: parsing (faults with their line), a script driving a test window in this
// process, and whole runs of the w16demo program with W16_SCRIPT and W16_EVENTS.
#include "user_fixture.h"
#include "w16/display/script/script.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace w16test;

namespace {

TEST(HeadlessScript, ReadsEveryAction) {
    std::vector<w16::script::Action> actions;
    std::string error;
    ASSERT_TRUE(w16::script::ParseScript(
        "# comment\n\nmenu 560\nkey Shift+Tab\nclick 4176\npick 4112 3\npick 4128 \"a \\\"b\\\"\"\n"
        "scroll vert thumbposition 9\nscroll horz 1\nsize 640 480\nsave /tmp/my file.log\nsave "
        "cancel\n"
        "font \"Courier New\" 16 FF0000\nfont cancel\nmessage\nmessage 7\nwait 10\nidle\nclose\n"
        "screen out.txt\n",
        actions, error))
        << error;
    // Fatal on a wrong count, since the checks below index the list.
    ASSERT_EQ(actions.size(), 18u);
    EXPECT_EQ(actions[0].line, 3);
    EXPECT_EQ(actions[0].number, 560);
    ASSERT_EQ(actions[1].keys.size(), 4u); // Shift down, Tab down, Tab up, Shift up
    EXPECT_EQ(actions[1].keys[0], (std::pair<unsigned, bool>{VK_SHIFT, true}));
    EXPECT_EQ(actions[1].keys[1], (std::pair<unsigned, bool>{VK_TAB, true}));
    EXPECT_EQ(actions[3].index, 3);
    // Inside quotes a backslash keeps the next quote as text, so the quoted argument comes out as
    // a "b" with its inner quotes.
    EXPECT_EQ(actions[4].text, "a \"b\"");
    EXPECT_EQ(actions[5].code, SB_THUMBPOSITION);
    EXPECT_EQ(actions[5].pos, 9);
    // Here 1 is the scroll code and no position follows; hasPos tells that apart from a position
    // of 0.
    EXPECT_FALSE(actions[6].hasPos);
    // A save path runs to the end of its line, so it may hold spaces without quotes.
    EXPECT_EQ(actions[8].text, "/tmp/my file.log");
    // The word cancel in place of a path sets the flag and is not taken as a file name.
    EXPECT_TRUE(actions[9].cancel);
    EXPECT_EQ(actions[10].text, "Courier New");
    EXPECT_EQ(actions[10].colour, 0x000000FFu); // RRGGBB FF0000 is red: COLORREF 0x0000FF
    EXPECT_EQ(actions[13].number, 7);
}

TEST(HeadlessScript, WrongLinesNameTheirLine) {
    const std::pair<const char*, int> cases[] = {
        {"menu 1\nfrobnicate\n", 2},
        {"menu\n", 1},
        {"menu x\n", 1},
        {"\n\nkey Hyper+Q\n", 3},
        {"key Tab Tab\n", 1},
        {"pick 1\n", 1},
        {"scroll up 1\n", 1},
        {"scroll vert sideways\n", 1},
        {"size 10\n", 1},
        {"font Courier 0 000000\n", 1},
        {"font Courier 12 00000G\n", 1},
        {"message 99\n", 1},
        {"wait -5\n", 1},
        {"pick 1 \"open\n", 1},
        {"close now\n", 1},
        {"places\n", 1},
        {"places \"a\" b\n", 1},
    };
    for (auto [text, line] : cases) {
        std::vector<w16::script::Action> actions;
        std::string error;
        EXPECT_FALSE(w16::script::ParseScript(text, actions, error)) << text;
        EXPECT_EQ(error.rfind("line " + std::to_string(line) + ": ", 0), 0u)
            << error << " for " << text;
        EXPECT_TRUE(actions.empty());
    }
}

// ---- A script driving a small test window in this process.

const char* kScript = R"(
50 MENU
BEGIN
  POPUP "&Test"
  BEGIN
    MENUITEM "&Count", 7
    MENUITEM "&Ask", 8
  END
END
Pick DIALOG 0, 0, 100, 60
CAPTION "Pick"
BEGIN
  LISTBOX 3, 5, 5, 60, 40, LBS_NOTIFY | WS_TABSTOP
  DEFPUSHBUTTON "OK", 1, 70, 5, 25, 14
END
)";

// Kept outside the test because PickProc is a plain function and cannot capture; the window's hook
// reads both when it paints. They outlive a test, so the test clears them first.
int g_count = 0;
std::string g_picked;
// Fills the list when the dialog starts, and on OK copies the selected text to g_picked and ends
// the dialog. FALSE leaves other messages to the dialog's own handling.
BOOL PickProc(HWND d, UINT m, WPARAM w, LPARAM) {
    if (m == WM_INITDIALOG) {
        for (const char* s : {"red", "green", "blue"})
            SendDlgItemMessage(d, 3, LB_ADDSTRING, 0, (LPARAM)s);
        // TRUE lets the dialog manager set the first focus itself.
        return TRUE;
    }
    // The template gives its default button the number 1, which is IDOK, so the script's Enter key
    // arrives here as that command.
    if (m == WM_COMMAND && w == IDOK) {
        char text[32] = "";
        int sel = (int)SendDlgItemMessage(d, 3, LB_GETCURSEL, 0, 0);
        // With nothing selected LB_GETCURSEL gives a negative value; the text then stays empty and
        // so does g_picked.
        if (sel >= 0) SendDlgItemMessage(d, 3, LB_GETTEXT, (WPARAM)sel, (LPARAM)text);
        g_picked = text;
        EndDialog(d, 1);
        return TRUE;
    }
    return FALSE;
}

class ScriptedWindow : public W16Test {
  protected:
    // Menu 50 and the dialog "Pick", which the first test below loads by number and by name, are
    // defined in this resource text.
    const char* Resources() override { return kScript; }
};

// The script counts twice through menu item 7, opens the dialog with item 8, picks "green",
// presses Enter and writes the screen to a file. The dialog is modal, so pick and key must run
// while DialogBox is still waiting inside the hook.
TEST_F(ScriptedWindow, ScriptDrivesMenusDialogsKeysAndTheScreen) {
    g_count = 0;
    g_picked.clear();
    char screen[] = "/tmp/w16-screen-XXXXXX";
    // Reserves a file name of its own for the screen action; the descriptor is closed at once
    // because only the name is needed.
    int fd = mkstemp(screen);
    ASSERT_GE(fd, 0);
    close(fd);
    HWND w = CreateWindow("TestWindow", "Scripted", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                          100, 0, LoadMenu(instance, MAKEINTRESOURCE(50)), instance, nullptr);
    Hook() = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM, bool& handled) -> LRESULT {
        if (message == WM_COMMAND && wParam == 7) g_count++;
        if (message == WM_COMMAND && wParam == 8) DialogBox(instance, "Pick", hwnd, PickProc);
        // Comes after the DialogBox line on purpose: that call returns once g_picked is set, so
        // the repaint asked for here shows the new choice as well as the new count.
        if (message == WM_COMMAND) InvalidateRect(hwnd, nullptr, TRUE);
        if (message == WM_PAINT) {
            PAINTSTRUCT ps;
            // BeginPaint also marks the area as painted; without it WM_PAINT would keep coming.
            HDC dc = BeginPaint(hwnd, &ps);
            char text[32];
            int n = std::snprintf(text, sizeof text, "count %d %s", g_count, g_picked.c_str());
            SetTextColor(dc, RGB(0, 128, 0));
            TextOut(dc, 0, 0, text, n);
            EndPaint(hwnd, &ps);
            handled = true;
        }
        // The loop returns this number, and 3 cannot be mistaken for the ordinary 0.
        if (message == WM_DESTROY) PostQuitMessage(3);
        return 0;
    };
    Push(std::string("menu 7\nmenu 7\nmenu 8\npick 3 \"green\"\nkey Enter\nscreen ") + screen +
         "\n");
    EXPECT_EQ(RunLoop(), 3); // the script ended and the window was closed as a person would
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(g_count, 2);
    EXPECT_EQ(g_picked, "green");
    std::ifstream in(screen);
    std::stringstream text;
    text << in.rdbuf();
    // The text is already in memory, so the file goes before the checks and none is left behind
    // when one fails.
    std::remove(screen);
    EXPECT_NE(text.str().find("window \"Scripted\" class TestWindow main active focus\n"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("     0|count 2 green\n"), std::string::npos) << text.str();
    // "count 2 green" is 13 characters, hence columns 0 to 12, and RGB(0, 128, 0) is written as
    // #008000.
    EXPECT_NE(text.str().find("     0| 0-12 #008000 on #FFFFFF\n"), std::string::npos)
        << text.str();
    EXPECT_EQ(text.str().find("dialog"), std::string::npos); // the dialog was gone by then
}

TEST_F(ScriptedWindow, ActionsThatCannotBeDoneAreReported) {
    // The first action that cannot be done ends the script: the rest was written for what it
    // should have done.
    for (const auto& [script, error] : std::vector<std::pair<std::string, std::string>>{
             {"click 99\nmenu 5\n", "error script line 1: the active window has no control 99"},
             {"\nmenu 5\nclick 99\n", "error script line 2: menu item 5 cannot be chosen"},
             {"click \"Nothing\"\n",
              "error script line 1: the active window has no button named \"Nothing\""},
             {"menu \"Nothing > At All\"\n", "error script line 1: the main window has no menu"}}) {
        // The framework has already called SetUp once and calls TearDown once more at the end, so
        // this order keeps the calls in pairs.
        TearDown(); // a fresh system for each script
        SetUp();
        HWND w = MakeWindow();
        QuitOnDestroy();
        Push(script);
        RunLoop();
        EXPECT_FALSE(IsWindow(w));
        EXPECT_EQ(w16::headless::Events(), std::vector<std::string>{error});
    }
}

// ---- Whole program runs.

std::string BinFolder() {
    // Finds the folder of the running test program, where w16demo is expected too, by cutting the
    // path of the executable at its last slash.
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no closing zero, so the length must come from its result; a failure gives an
    // empty string.
    std::string exe(path, n > 0 ? (size_t)n : 0);
    return exe.substr(0, exe.rfind('/'));
}

// A file that is missing reads as an empty string, so a test that needs the file must compare its
// content or check for it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunResult {
    // The exit status of the command, or -1 when the shell did not exit normally.
    int status;
    std::string err;
};

// Runs w16demo with the given script and gives back its status and error text. The command first
// changes to the folder, so bare names in a script, such as screen.txt, land there beside
// events.txt.
RunResult RunDemo(const std::string& folder, const std::string& script) {
    // The stream is a temporary that closes at the end of this statement, so the script is on disk
    // before the command starts.
    std::ofstream(folder + "/script.txt") << script;
    std::string command = "cd " + folder +
                          " && W16_DISPLAY=headless W16_SCRIPT=script.txt W16_EVENTS=events.txt " +
                          BinFolder() + "/w16demo 2>err.txt";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(folder + "/err.txt")};
}

class DemoProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failure here skips the test body but not TearDown; folder is then still empty and the
        // command there names nothing to remove.
        ASSERT_EQ(access((BinFolder() + "/w16demo").c_str(), X_OK), 0) << "build w16demo first";
        // mkdtemp writes the real name over the X's, so this must be an array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/w16-demo-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + folder).c_str()); }
    std::string folder;
};

TEST_F(DemoProgram, ScriptRunsToItsEndAndTheScreenShowsWhatWasDrawn) {
    // By the names used in the next test, 202 chooses the colour of new lines, 101 adds a line,
    // 102 saves and 201 switches the colours. Choosing 201 twice brings the switch back, which is
    // why it is found checked below.
    RunResult run = RunDemo(folder, "size 300 120\nmenu 202\npick 20 \"Red\"\nclick 1\nmenu 101\n"
                                    "key End\nmenu 102\nsave " +
                                        folder +
                                        "/lines\nmenu 201\nmenu 201\n"
                                        "screen screen.txt\n");
    EXPECT_EQ(run.status, 0) << run.err;
    std::string screen = ReadFile(folder + "/screen.txt");
    EXPECT_NE(screen.find("window \"w16demo\" class W16DemoClass main active focus\n"),
              std::string::npos)
        << screen;
    // The size action sets the client area, not the window with its frame: 300 by 120 comes back
    // as the client size.
    EXPECT_NE(screen.find("  rect 40,40 348,208 client 300x120\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  vscroll 0..21 pos 21\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("     9|Line 31 of the demonstration\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("     9| 0-49 #FF0000 on #FFFFFF\n"), std::string::npos)
        << screen; // picked red
    EXPECT_NE(screen.find("      item 201 \"&Colours\" checked\n"), std::string::npos) << screen;
    std::string events = ReadFile(folder + "/events.txt");
    // The event keeps the answer as it was given, without an extension, while the file on disk is
    // lines.txt.
    EXPECT_EQ(events, "save \"Save the Lines\" \"*.txt\" -> \"" + folder + "/lines\"\n");
    std::string saved = ReadFile(folder + "/lines.txt");
    EXPECT_EQ(saved.rfind("w16 demonstration: coloured lines in a fixed OEM font\r\n", 0), 0u);
}

// Menu items by their text path and controls by their caption or label, in any case, with or
// without '&' and "...": the same run as by numbers.
TEST_F(DemoProgram, AScriptByNamesDoesWhatTheScriptByNumbersDoes) {
    // The path is relative, so both scripts give the same save answer and their event files can be
    // compared as they are.
    std::string byNumbers = "size 300 120\nmenu 202\npick 20 \"Red\"\nclick 1\nmenu 101\n"
                            "key End\nmenu 102\nsave lines\nmenu 201\nmenu 201\n"
                            "screen screen.txt\n";
    std::string byNames = "size 300 120\nmenu \"View > Colour of New Lines...\"\n"
                          "pick \"Colour\" \"Red\"\nclick \"ok\"\nmenu \"&File>&Add Line\"\n"
                          "key End\nmenu \"file > save as\"\nsave lines\nmenu \"View > Colours\"\n"
                          "menu \" view >colours \"\nscreen screen.txt\n";
    RunResult numbers = RunDemo(folder, byNumbers);
    ASSERT_EQ(numbers.status, 0) << numbers.err;
    std::string screen = ReadFile(folder + "/screen.txt"),
                events = ReadFile(folder + "/events.txt"), lines = ReadFile(folder + "/lines.txt");
    // Without this, two missing files would both read as empty and count as equal.
    ASSERT_NE(lines, "");
    // Removed so that the second run has to write the file itself.
    std::remove((folder + "/lines.txt").c_str());
    RunResult names = RunDemo(folder, byNames);
    ASSERT_EQ(names.status, 0) << names.err;
    EXPECT_EQ(ReadFile(folder + "/screen.txt"), screen);
    EXPECT_EQ(ReadFile(folder + "/events.txt"), events);
    EXPECT_EQ(ReadFile(folder + "/lines.txt"), lines);
}

// A name that finds nothing is an action that cannot be done: the run ends there, names the
// line, and ends with status 5; so does any other such action.
TEST_F(DemoProgram, AFailingActionEndsTheRunWithItsLineNamed) {
    struct Case {
        std::string line, says;
    } cases[] = {
        {"menu \"File > Nothing\"", "the menu has no item \"File > Nothing\""},
        {"menu \"File\"", "\"File\" is a menu, not an item"},
        {"menu \"File > Exit > More\"", "\"File > Exit\" is an item, not a menu"},
        {"click \"Cancel\"", "the active window has no button named \"Cancel\""},
        {"pick \"Colour\" \"Red\"", "the active window has no list named \"Colour\""},
        {"click 77", "the active window has no control 77"},
        {"places " + folder + "/places.txt", "places works on the Qt display only"},
        {"screen " + folder + "/missing/x.txt",
         "cannot write " + folder + "/missing/x.txt: No such file or directory"},
    };
    for (const Case& c : cases) {
        // A file left by an earlier case would look as if the script had gone on.
        std::remove((folder + "/after.txt").c_str());
        RunResult run = RunDemo(folder, "menu 101\n" + c.line + "\nscreen after.txt\n");
        EXPECT_EQ(run.status, 5) << c.line << ": " << run.err;
        EXPECT_NE(run.err.find("script line 2: " + c.says), std::string::npos) << run.err;
        EXPECT_NE(access((folder + "/after.txt").c_str(), F_OK), 0) << "nothing after it ran";
    }
}

TEST_F(DemoProgram, AScriptOrEventsFileThatCannotBeUsedIsNamedWithItsReason) {
    // A named pipe with no writer would hold the program before it starts: refused at once.
    ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
    for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
             {folder + "/nosuch.txt", "No such file or directory"},
             {folder, "Is a directory"},
             {folder + "/pipe", "it is not a regular file"}}) {
        // The command is built here because RunDemo writes a script of its own, and these cases
        // need W16_SCRIPT to point elsewhere.
        std::string command = "W16_DISPLAY=headless W16_SCRIPT=" + path + " " + BinFolder() +
                              "/w16demo 2>" + folder + "/err.txt";
        int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(ReadFile(folder + "/err.txt"),
                  "w16: cannot read the script W16_SCRIPT=" + path + ": " + reason + "\n");
    }
    // A script of 16 MiB is read; one byte more is no script.
    std::string comments;
    // The loop overshoots and the text is cut to exactly 16777216 bytes. The cut may fall inside a
    // line, so the last byte is made a line end; the extra '#' then starts a comment of its own,
    // and only the size can be at fault.
    while (comments.size() < 16 * 1024 * 1024)
        comments += "# a comment line that is sixty-three characters long, and its end\n";
    comments.resize(16 * 1024 * 1024);
    comments.back() = '\n';
    for (int extra : {0, 1}) {
        std::ofstream(folder + "/long.txt", std::ios::binary)
            << comments << std::string(extra, '#');
        std::string command = "W16_DISPLAY=headless W16_SCRIPT=" + folder + "/long.txt " +
                              BinFolder() + "/w16demo 2>" + folder + "/err.txt";
        int status = std::system(command.c_str());
        // A script of nothing but comments has no action to fail, so the program ends with 0.
        EXPECT_EQ(WEXITSTATUS(status), extra ? 2 : 0) << ReadFile(folder + "/err.txt");
        EXPECT_EQ(ReadFile(folder + "/err.txt"),
                  extra ? "w16: cannot read the script W16_SCRIPT=" + folder +
                              "/long.txt: it is larger than 16 MiB\n"
                        : "");
    }
    std::string command = "W16_DISPLAY=headless W16_EVENTS=" + folder + " " + BinFolder() +
                          "/w16demo 2>" + folder + "/err.txt";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ReadFile(folder + "/err.txt"),
              "w16: cannot write the events file W16_EVENTS=" + folder + ": Is a directory\n");
}

TEST_F(DemoProgram, WrongScriptLineStopsBeforeTheProgramRuns) {
    RunResult run = RunDemo(folder, "menu 101\n\nscreen x.txt\nclick\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("line 4: \"click\" takes 1 argument"), std::string::npos) << run.err;
    EXPECT_NE(access((folder + "/x.txt").c_str(), F_OK), 0); // nothing ran
}

TEST_F(DemoProgram, UnknownDisplayIsAnError) {
    std::string command = "W16_DISPLAY=nosuch " + BinFolder() + "/w16demo 2>" + folder + "/err.txt";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(ReadFile(folder + "/err.txt").find("no display driver \"nosuch\""),
              std::string::npos);
}

} // namespace
