/*
 * Gives each log test a fresh headless window and turns the state of the log and the recorded
 * headless events into strings and counts to compare. SetUp prepares the folder and the
 * environment, starts the w16 layer and creates the window, whose WM_CREATE fills MainWindow and
 * Session. The helpers work through these two globals, so they need a finished SetUp. Input goes
 * in as LogAddText calls, window messages and queued dialog answers; results come from
 * Session->lines, the profile and the event lines.
 */
#include "log_fixture.h"

#include "w16/display/headless/headless.h"
#include "w16/user/quoted.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

ScrollSeen LogTest::lastScroll;

namespace {

const char WindowClass[] = "LogTestWindow";

// One 32 x 32 icon of a single colour.
std::string IconText(int id, char colour) {
    std::string text = std::to_string(id) + " ICON\nBEGIN\n";
    for (int row = 0; row < 32; row++)
        text += "  \"" + std::string(32, colour) + "\"\n";
    return text + "END\n";
}

LRESULT TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // SetUp keeps the handle only in a local, so the helpers and TearDown depend on this
        // assignment.
        MainWindow = window;
        if (!SessionBlockCreate()) return 0;
        LogCreateFont(window);
        return 1;
    case WM_PAINT:
        LogPaint(window);
        return 0;
    case WM_SIZE:
        LogResize(window, LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_KEYDOWN:
        LogKeyDown(window, wParam);
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
        // Kept before the log acts on it, so a test sees the raw message. The scroll code is in
        // wParam and the thumb position in the low word of lParam.
        LogTest::lastScroll = ScrollSeen{message, wParam, lParam};
        if (message == WM_VSCROLL)
            LogVScroll(window, wParam, LOWORD(lParam));
        else
            LogHScroll(window, wParam, LOWORD(lParam));
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

} // namespace

const char* LogTestResources() {
    // Static, so that the returned pointer stays valid after the call.
    static const std::string script = IconText(LOG_ICON_SHORT, '1') + IconText(LOG_ICON_GROWN, '4');
    return script.c_str();
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps each CR LF as written. A file that cannot be opened reads as "", just like
    // an empty one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void LogTest::SetUp() {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/logtest.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    std::filesystem::create_directories(folder + "/config");
    // Set before W16TestStart, so that nothing started there sees the user's own configuration.
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    lastScroll = ScrollSeen{};

    AppInstance = W16TestStart(LogTestResources());
    blocksAtStart = W16LiveBlocks();
    WNDCLASS wc = {};
    wc.lpfnWndProc = TestWindowProc;
    wc.hInstance = AppInstance;
    wc.hIcon = LoadIcon(AppInstance, MAKEINTRESOURCE(LOG_ICON_SHORT));
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = COLOR_WINDOW + 1;
    wc.lpszClassName = WindowClass;
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND window = CreateWindow(WindowClass, "Log test", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, 0, 0,
                               AppInstance, 0);
    ASSERT_NE(window, 0);
    ASSERT_NE(Session, nullptr);
    ShowWindow(window, SW_SHOW);
    w16::headless::RunUntilIdle();
}

void LogTest::TearDown() {
    // A test may have released the session block already, so a second release must do no harm.
    SessionBlockRelease();
    if (MainWindow) DestroyWindow(MainWindow);
    MainWindow = 0;
    // Ends a failure that a test left switched on, which would otherwise reach the next test.
    W16FailAllocations(0, 0);
    W16TestReset();
    std::filesystem::remove_all(folder);
}

int LogTest::Add(const std::string& text, COLORREF colour) {
    // The length is 16 bits signed: a text may have at most 32767 bytes.
    return LogAddText(MainWindow, colour, text.data(), (int16_t)text.size());
}

void LogTest::AddLines(int count, int first) {
    // One call per line matters: the icon tests depend on the line at which a call begins.
    for (int i = first; i < first + count; i++)
        Add("line " + std::to_string(i) + "\r\n");
}

std::string LogTest::Columns(int i) const {
    return std::string(Session->lines[i]->text, LOG_COLUMNS);
}

std::string LogTest::Saved(int i) const {
    // The length leaves out the line end: "five\r\n" is held as "five".
    return std::string(Session->lines[i]->text, Session->lines[i]->length);
}

void LogTest::SetView(int columns, int rows) {
    SendMessage(MainWindow, WM_SIZE, 0,
                MAKELPARAM(columns * Session->charWidth, rows * Session->lineHeight));
}

std::string LogTest::TempPath(const std::string& name) const {
    return folder + "/" + name;
}

void LogTest::UseLogFile(const std::string& path) {
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(WriteProfileString("Vexlo", "logfile", path.c_str()));
}

std::string LogTest::Profile(const char* key) const {
    char value[256];
    GetProfileString("Vexlo", key, "(none)", value, sizeof value);
    return value;
}

HICON LogTest::Icon(int id) const {
    // Tests compare this handle with ClassIcon(), which needs the same handle at each load of an
    // id.
    return LoadIcon(AppInstance, MAKEINTRESOURCE(id));
}

HICON LogTest::ClassIcon() const {
    return GetClassWord(MainWindow, GCW_HICON);
}

namespace {

void PushScript(const std::string& line) {
    std::string error;
    ASSERT_TRUE(w16::headless::PushScript(line + "\n", error)) << error;
}

// The event lines that begin with `verb` and a blank.
std::vector<std::string> EventsOf(const std::string& verb) {
    std::vector<std::string> found;
    // The blank in the comparison keeps "save" from matching a longer verb such as "saved".
    for (const std::string& event : w16::headless::Events())
        if (event.compare(0, verb.size() + 1, verb + " ") == 0) found.push_back(event);
    return found;
}

// The quoted texts of an event line, in order (C escapes left as written).
std::vector<std::string> QuotedTexts(const std::string& line) {
    std::vector<std::string> texts;
    // The inner loop stops on the closing quote, so searching from at + 1 finds the next opening
    // one.
    for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
        std::string text;
        for (at++; at < line.size() && line[at] != '"'; at++) {
            // Steps over the backslash, so that an escaped quote does not end the text.
            if (line[at] == '\\' && at + 1 < line.size()) at++;
            text += line[at];
        }
        texts.push_back(text);
    }
    return texts;
}

} // namespace

void LogTest::AnswerSave(const std::string& path) {
    PushScript("save \"" + path + "\"");
}

void LogTest::CancelSave() {
    PushScript("save cancel");
}

std::vector<std::string> LogTest::SaveDialogsShown() const {
    std::vector<std::string> starts;
    for (const std::string& event : EventsOf("save")) {
        std::vector<std::string> texts = QuotedTexts(event);
        EXPECT_GE(texts.size(), 2u) << event;
        // EXPECT_GE does not stop the function, so this guards the indexing below.
        if (texts.size() >= 2) {
            EXPECT_EQ(texts[0], "Vexlo Save Buffer");
            starts.push_back(texts[1]);
        }
    }
    return starts;
}

std::vector<std::string> LogTest::BoxesShown() const {
    std::vector<std::string> texts;
    for (const std::string& event : EventsOf("messagebox")) {
        // messagebox "CAPTION" "TEXT" -> BUTTON
        const char* p = event.c_str() + event.find('"');
        std::string caption, text, error;
        // ReadQuoted moves p past the text it read, which leaves the blank before the second text
        // to skip.
        bool read = w16::ReadQuoted(p, caption, error);
        while (read && *p == ' ')
            p++;
        read = read && w16::ReadQuoted(p, text, error);
        EXPECT_TRUE(read) << event << ": " << error;
        EXPECT_EQ(caption, "Vexlo") << event;
        texts.push_back(text);
    }
    for (const w16::headless::BoxOwner& owner : w16::headless::MessageBoxOwners()) {
        EXPECT_EQ(owner.window, MainWindow);
        EXPECT_TRUE(owner.shown);
    }
    return texts;
}

int LogTest::Beeps() const {
    return (int)EventsOf("beep").size();
}
