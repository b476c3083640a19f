// vexlo on the Qt display: its own WinMain in this process, the engine played by the stand-in.
// The person's steps run from the program's own message loop (a timer of no window, as the
// engine's messages arrive through it), also inside the modal loops and the single-step wait.
// Each window and dialog is checked against its template and shot as PNG.
#include "qt_fixture.h"

#include "circdump/circdump.h"
#include "engine/engine.h"
#include "keldra/standin.h"
#include "log/log.h"
#include "shell/shell.h"
#include "w16/app.h"
#include "w16/testing.h"

#include "../../w16/temp_folder.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace w16qt;
namespace standin = keldra::standin;

namespace {

const std::vector<Place> kAbout = {
    {10, 5, 18, 20},  {45, 5, 127, 10},  {45, 15, 120, 10}, {45, 25, 145, 10}, {45, 35, 145, 20},
    {45, 60, 172, 1}, {45, 65, 150, 10}, {45, 75, 70, 10},  {120, 75, 74, 10}, {177, 5, 40, 14}};
const std::vector<Place> kBreakpoints = {{5, 10, 253, 116}, {65, 130, 40, 14}, {175, 130, 40, 14}};
const std::vector<Place> kSingleStep = {
    {1, 6, 24, 8},     {1, 73, 24, 8},    {127, 71, 40, 14}, {253, 71, 40, 14}, {167, 71, 40, 14},
    {293, 71, 40, 14}, {206, 71, 40, 14}, {24, 73, 42, 8},   {70, 73, 20, 8},   {85, 73, 37, 8},
    {1, 33, 20, 8},    {20, 33, 73, 8},   {1, 43, 20, 8},    {20, 43, 76, 8},   {1, 53, 24, 8},
    {20, 53, 76, 8},   {20, 23, 26, 8},   {20, 31, 74, 1},   {99, 23, 26, 8},   {99, 33, 74, 8},
    {99, 43, 74, 8},   {99, 31, 74, 1},   {99, 53, 73, 8},   {178, 31, 74, 1},  {178, 23, 26, 8},
    {257, 23, 26, 8},  {257, 31, 74, 1},  {178, 33, 74, 8},  {178, 43, 74, 8},  {178, 53, 74, 8},
    {257, 33, 74, 8},  {257, 43, 74, 8},  {257, 53, 74, 8},  {27, 4, 306, 64}};

// A data packet of stream 258 carrying atoms, and one with a plain token.
const std::vector<uint8_t> kStreamPacket = {0x00, 0x12, 0x34, 0x00, 0x0C, 0x10, 0x11, 0x20, 0x61,
                                            0x74, 0x00, 0x00, 0x01, 0x02, 0x41, 0x42, 0x43, 0x0D};
// Twelve bytes long, but the first test hands it over with a size of 6, so the stated size and the
// bytes present differ. The other packet goes in at its full length.
const std::vector<uint8_t> kTokenPacket = {0x00, 0x00, 0x01, 0x00, 0x05, 0x07,
                                           0x08, 0x20, 0x58, 0x53, 0x31, 0x0D};

// The person's steps, one per tick of a timer of no window.
std::vector<std::function<void()>>& Steps() {
    // The timer callback is a plain function with no user data, so the steps live in a static that
    // Tick can reach. They outlast a test, which is why SetUp clears them.
    static std::vector<std::function<void()>> steps;
    return steps;
}
// Index of the next step to run. Once WinMain has returned, comparing it with the number of steps
// shows whether each one was started.
size_t g_next = 0;

void Tick(HWND, UINT, UINT id, DWORD) {
    // A Windows timer repeats until it is killed. Killing it first makes each tick run one step,
    // and the following step gets a timer of its own.
    KillTimer(0, id);
    if (g_next >= Steps().size()) return;
    // Moved on before the step runs, because a tick inside this step's own message loop must find
    // the following step and not this one again.
    size_t step = g_next++;
    // The next step is armed first: it may have to run inside this one's loop.
    if (g_next < Steps().size()) SetTimer(0, 0, 250, Tick);
    // The call may not return until later steps have run. Push every step before the timer starts:
    // growing the vector during this call could move the function that is running.
    Steps()[step]();
}

void Click(HWND dialog, int id) {
    auto* b = qobject_cast<QPushButton*>(w16::qt::ControlOf(GetDlgItem(dialog, id)));
    // A failed ASSERT leaves just this helper, so the calling step goes on and the dialog stays
    // open.
    ASSERT_NE(b, nullptr);
    b->click();
}

// The stream id matches the 3 that the tests pass to RunStream. The lValue and the registers keep
// their defaults unless the caller sets them, as the single-step test does.
standin::Atom Atom(WORD protocol, WORD atom, std::vector<uint8_t> argument = {}) {
    standin::Atom a;
    a.streamId = 3;
    a.protocol = protocol;
    a.atom = atom;
    a.argument = std::move(argument);
    return a;
}

// Takes the characters without the closing zero, so "Ready." gives six bytes.
std::vector<uint8_t> Text(const char* s) {
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

class QtVexlo : public QtTest {
  protected:
    const char* Resources() override { return W16_RESOURCE_SCRIPT; }
    void SetUp() override {
        QtTest::SetUp();
        // Points the profile lookup at the temporary folder, so the run reads and writes
        // home/w16/WIN.INI and not the person's own. It must happen before WinMain starts.
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        std::filesystem::create_directories(home / "w16");
        // Names the log file inside the temporary folder, where the tests read it back after the
        // program has ended.
        WriteTextFile(home / "w16/WIN.INI", "[Vexlo]\nlogfile=" + (home / "vexlo.log") + "\n");
        W16SetProgramFolder(VEXLO_FOLDER);
        // A fixed clock, so that times taken from it do not differ from run to run.
        W16SetClock("1995-03-14 10:42:07");
        standin::Reset();
        // The old steps captured locals of a finished test by reference. They must be gone before
        // a new timer can reach them.
        Steps().clear();
        g_next = 0;
    }
    void TearDown() override {
        W16SetClock(nullptr);
        W16SetProgramFolder(nullptr);
        standin::Reset();
        QtTest::TearDown();
    }
    TempFolder home;
};

TEST_F(QtVexlo, MainWindowAndEveryDialogShowAsTheirTemplatesSay) {
    standin::AddCapturedPacket(CIRC_KIND_IN, kStreamPacket, kStreamPacket.size());
    standin::AddCapturedPacket(CIRC_KIND_OUT, kTokenPacket, 6);
    HWND main = 0;
    uint32_t verdict = 99;
    std::vector<std::string> visited;
    auto& steps = Steps();
    steps.push_back([&] {
        main = w16::MainWindow();
        ASSERT_NE(main, 0);
        EXPECT_EQ(Window(main)->windowTitle(), QStringLiteral("Vexlo"));
        standin::SendDebugMessage("engine: session 7 opened\r\n");
        standin::SendDebugMessage("engine: link up, 2 streams waiting\r\n");
        Choose(main, CMD_ATOM_TRACE);
    });
    steps.push_back([&] {
        standin::RunStream(3,
                           {Atom(2, 0, {1, 'M', 'a', 'i', 'n', 0}), Atom(2, 1, Text("Main window")),
                            Atom(2, 2, Text("Ready.")), Atom(2, 8)});
        Choose(main, CMD_CLEAR_ATOM_STATS);
        Choose(main, CMD_CIRCULAR_DUMP);
    });
    steps.push_back([&] {
        visited.push_back("main");
        Shoot("vexlo-main.png");
        QImage client = Client(main);
        EXPECT_GT(PixelsNear(client, client.rect(), qRgb(255, 0, 0)), 50); // marker, cleared stats
        EXPECT_GT(PixelsNear(client, client.rect(), qRgb(0, 0, 255)),
                  200); // engine, atoms, packets
        EXPECT_GT(PixelsNear(client, client.rect(), qRgb(0, 0, 0)),
                  50); // the circular dump's start
        Choose(main, CMD_ABOUT);
    });
    steps.push_back([&] {
        HWND about = GetActiveWindow();
        ASSERT_NE(about, main) << "the About box is up";
        visited.push_back("about");
        EXPECT_EQ(Window(about)->windowTitle(), QStringLiteral("About the Vexlo Application"));
        ExpectLaidOut(about, kAbout, 8, "Helv");
        auto* version = qobject_cast<QLabel*>(w16::qt::ControlOf(GetDlgItem(about, ABOUT_VERSION)));
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->text(), QStringLiteral("Vexlo Application v.01.00.012"));
        EXPECT_FALSE(Window(main)->isEnabled()); // modal
        Shoot("vexlo-about.png");
        Click(about, 1);
    });
    steps.push_back([&] { Choose(main, CMD_BREAKPOINTS); });
    steps.push_back([&] {
        HWND dialog = GetActiveWindow();
        ASSERT_NE(dialog, main) << "the breakpoint dialog is up";
        visited.push_back("breakpoints");
        EXPECT_EQ(Window(dialog)->windowTitle(), QStringLiteral("Set Breakpoint"));
        ExpectLaidOut(dialog, kBreakpoints, 8, "MS Sans Serif");
        auto* list =
            qobject_cast<QListWidget*>(w16::qt::ControlOf(GetDlgItem(dialog, BREAKPOINT_LIST)));
        ASSERT_NE(list, nullptr);
        QList<QListWidgetItem*> found =
            list->findItems(QStringLiteral("Form_Set_Title"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        list->scrollToItem(found[0]);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(found[0]).center());
        Shoot("vexlo-setbreakpoint.png");
        Click(dialog, BREAKPOINT_OK);
    });
    steps.push_back([&] { Choose(main, CMD_SINGLE_STEP); });
    steps.push_back([&] {
        standin::Atom stop = Atom(2, 1, Text("Main window"));
        stop.lValue = 12;
        stop.registers = {{42, "hello", {1, 2, 3}}, {-7, "world", {}}};
        verdict = standin::RunAtom(stop); // held in the dialog until Go
    });
    steps.push_back([&] {
        HWND dialog = GetActiveWindow();
        ASSERT_NE(dialog, main) << "the single-step dialog is up";
        visited.push_back("singlestep");
        EXPECT_EQ(Window(dialog)->windowTitle(), QStringLiteral("Atom Single Step"));
        ExpectLaidOut(dialog, kSingleStep, 7, "Small Fonts");
        auto field = [&](int id) {
            auto* label = qobject_cast<QLabel*>(w16::qt::ControlOf(GetDlgItem(dialog, id)));
            return label ? label->text().toStdString() : "(no such field)";
        };
        EXPECT_EQ(field(SINGLESTEP_REGISTER(0)), "42");
        EXPECT_EQ(field(SINGLESTEP_REGISTER(0) + SINGLESTEP_REGISTER_TEXT), "hello");
        EXPECT_EQ(field(SINGLESTEP_REGISTER(1)), "-7");
        EXPECT_EQ(field(SINGLESTEP_LVALUE), "12");
        auto* history =
            qobject_cast<QComboBox*>(w16::qt::ControlOf(GetDlgItem(dialog, SINGLESTEP_HISTORY)));
        ASSERT_NE(history, nullptr);
        EXPECT_EQ(history->count(), 1);
        EXPECT_TRUE(Window(main)->isEnabled()); // modeless
        Shoot("vexlo-singlestep.png");
        Click(dialog, SINGLESTEP_GO);
    });
    steps.push_back([&] { Window(main)->close(); }); // the window's close button

    SetTimer(0, 0, 250, Tick);
    char commandLine[] = "";
    EXPECT_EQ(WinMain(instance, 0, commandLine, SW_SHOWNORMAL), 0);
    EXPECT_EQ(g_next, steps.size());
    EXPECT_EQ(visited, (std::vector<std::string>{"main", "about", "breakpoints", "singlestep"}));
    EXPECT_EQ(verdict, 0u); // Go
    // The breakpoint chosen in the dialog and the log reached their files.
    std::string profile = ReadTextFile(home / "w16/WIN.INI");
    EXPECT_NE(profile.find("BreakProto0=2"), std::string::npos) << profile;
    EXPECT_NE(profile.find("BreakAtom0=1"), std::string::npos) << profile;
    EXPECT_NE(ReadTextFile(home / "vexlo.log").find("*** Cleared Atom Stats by request ***"),
              std::string::npos);
}

} // namespace

namespace {

// Sends the whole burst from a single step, without going back to the message loop, so a paint
// counted during it would have been made directly by the arrival of a line.
TEST_F(QtVexlo, BurstOfSixteenThousandEngineLinesIsPaintedOnce) {
    HWND main = 0;
    // Stays -1 if the step never got to the count, and then the check for 0 fails.
    int draws = -1;
    double burst = 0;
    auto& steps = Steps();
    steps.push_back([&] {
        main = w16::MainWindow();
        ASSERT_NE(main, 0);
        int before = driver->DrawCount(main);
        auto start = std::chrono::steady_clock::now();
        // The longest line, with number 15999, has 31 characters and its closing zero, so 64 bytes
        // are enough.
        char line[64];
        for (int i = 0; i < 16000; i++) {
            std::snprintf(line, sizeof line, "engine: line %d of a burst\r\n", i);
            standin::SendDebugMessage(line);
        }
        burst = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        draws = driver->DrawCount(main) - before;
    });
    // Closes on a later tick, after the paint count has been taken, so drawing done in between
    // does not enter it.
    steps.push_back([&] { Window(main)->close(); });
    SetTimer(0, 0, 250, Tick);
    char commandLine[] = "";
    EXPECT_EQ(WinMain(instance, 0, commandLine, SW_SHOWNORMAL), 0);
    EXPECT_EQ(draws, 0); // nothing was painted line by line while the lines came
    // At 16000 lines the log went to its file and started again.
    EXPECT_NE(ReadTextFile(home / "vexlo.log").find("engine: line 15998 of a burst"),
              std::string::npos);
    std::printf("16000 engine lines in a burst: %.3f s, %d paints during it\n", burst, draws);
}

} // namespace

namespace {

const char* kBreakOnFormOpen = "BreakProto0=2\nBreakAtom0=0\n";

std::string HistoryTop(HWND dialog) {
    auto* history =
        qobject_cast<QComboBox*>(w16::qt::ControlOf(GetDlgItem(dialog, SINGLESTEP_HISTORY)));
    return history && history->count() ? history->itemText(0).toStdString() : "";
}

TEST_F(QtVexlo, TurningSingleStepOffInAStopClosesItAndTheNextBreakpointStops) {
    WriteTextFile(home / "w16/WIN.INI",
                  "[Vexlo]\nlogfile=" + (home / "vexlo.log") + "\n" + kBreakOnFormOpen);
    HWND main = 0;
    uint32_t first = 99, second = 99;
    bool stoppedAgain = false;
    auto& steps = Steps();
    steps.push_back([&] {
        main = w16::MainWindow();
        ASSERT_NE(main, 0);
        Choose(main, CMD_SINGLE_STEP);
    });
    steps.push_back([&] { first = standin::RunAtom(Atom(2, 0, {1, 'N', 0})); });
    steps.push_back([&] {
        ASSERT_NE(SingleStepDialog, 0) << "no stop";
        Choose(main, CMD_SINGLE_STEP); // off, while the stop shows
    });
    steps.push_back([&] {
        // The stop has closed as after Go, and the atom ran.
        EXPECT_EQ(SingleStepDialog, 0);
        EXPECT_EQ(StepState, Idle);
        EXPECT_EQ(first, 0u);
        standin::EndStream(3);
        Choose(main, CMD_SINGLE_STEP); // on again
    });
    steps.push_back([&] {
        standin::Atom mail = Atom(2, 0, {1, 'M', 0});
        mail.streamId = 4;
        second = standin::RunAtom(mail);
    });
    steps.push_back([&] {
        stoppedAgain = SingleStepDialog != 0 && IsWindowVisible(SingleStepDialog) &&
                       HistoryTop(SingleStepDialog).find("\"M\"") != std::string::npos;
        if (SingleStepDialog) Click(SingleStepDialog, SINGLESTEP_GO);
    });
    steps.push_back([&] { Window(main)->close(); });
    SetTimer(0, 0, 250, Tick);
    char commandLine[] = "";
    EXPECT_EQ(WinMain(instance, 0, commandLine, SW_SHOWNORMAL), 0);
    EXPECT_EQ(g_next, steps.size());
    EXPECT_TRUE(stoppedAgain) << "the next breakpoint did not stop";
    EXPECT_EQ(second, 0u);
}

// In a stop the person's keys reach the Find dialog on the real display as they do outside
// one: Ctrl+F from the stop's focused button, the text typed, Enter, F3 and Shift+F3 from the
// Find dialog's field (keys the native controls leave alone), Tab, Escape back to the stop,
// and Enter there is Step.
TEST_F(QtVexlo, TheFindDialogsKeysWorkInAStop) {
    WriteTextFile(home / "w16/WIN.INI",
                  "[Vexlo]\nlogfile=" + (home / "vexlo.log") + "\n" + kBreakOnFormOpen);
    HWND main = 0;
    uint32_t verdict = 99;
    std::vector<int> carets;  // the selected line after each search
    std::vector<int> focuses; // the control with the keyboard at each look
    auto key = [](int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), (Qt::Key)k, mods);
    };
    auto caret = [&] { carets.push_back(Session->selected ? Session->caretLine : -1); };
    auto& steps = Steps();
    steps.push_back([&] {
        main = w16::MainWindow();
        ASSERT_NE(main, 0);
        Choose(main, CMD_CLEAR_ATOM_STATS); // lines 1 and 2 to find
        Choose(main, CMD_CLEAR_ATOM_STATS);
        Choose(main, CMD_SINGLE_STEP);
    });
    steps.push_back([&] { verdict = standin::RunAtom(Atom(2, 0, {1, 'N', 0})); });
    steps.push_back([&] {
        ASSERT_NE(SingleStepDialog, 0) << "no stop";
        focuses.push_back(GetDlgCtrlID(GetFocus()));
        key(Qt::Key_F, Qt::ControlModifier);
    });
    steps.push_back([&] {
        ASSERT_NE(FindDialog, 0) << "Ctrl+F opened no Find dialog";
        focuses.push_back(GetDlgCtrlID(GetFocus()));
        QTest::keyClicks(QApplication::focusWidget(), "cleared");
        key(Qt::Key_Return);
    });
    steps.push_back([&] {
        caret();
        Shoot("vexlo-find-in-stop.png");
        key(Qt::Key_F3);
    });
    steps.push_back([&] {
        caret();
        key(Qt::Key_F3, Qt::ShiftModifier);
    });
    steps.push_back([&] {
        caret();
        SetActiveWindow(SingleStepDialog); // the person goes back to the stop, Find still up
    });
    steps.push_back([&] {
        focuses.push_back(GetDlgCtrlID(GetFocus()));
        key(Qt::Key_F, Qt::ControlModifier); // and asks for Find again
    });
    steps.push_back([&] {
        EXPECT_EQ(GetActiveWindow(), FindDialog);
        EXPECT_EQ(w16::qt::ControlOf(GetDlgItem(FindDialog, FIND_WHAT_EDIT)),
                  QApplication::focusWidget());
        key(Qt::Key_Tab);
    });
    steps.push_back([&] {
        focuses.push_back(GetDlgCtrlID(GetFocus()));
        key(Qt::Key_Escape);
    });
    steps.push_back([&] {
        EXPECT_EQ(FindDialog, 0);
        EXPECT_EQ(GetActiveWindow(), SingleStepDialog);
        focuses.push_back(GetDlgCtrlID(GetFocus()));
        key(Qt::Key_Return); // Step
    });
    steps.push_back([&] {
        EXPECT_EQ(verdict, 0u);
        EXPECT_EQ(StepState, Step);
        Window(main)->close();
    });
    SetTimer(0, 0, 250, Tick);
    char commandLine[] = "";
    EXPECT_EQ(WinMain(instance, 0, commandLine, SW_SHOWNORMAL), 0);
    EXPECT_EQ(g_next, steps.size());
    EXPECT_EQ(carets, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(focuses, (std::vector<int>{SINGLESTEP_STEP, FIND_WHAT_EDIT, SINGLESTEP_STEP,
                                         FIND_MATCH_CASE, SINGLESTEP_STEP}));
}

// Under a modal dialog (the About box) the Find dialog still takes its keys once the person is
// back in it: the modal loop hands them over as the main loop and a stop's wait do.
TEST_F(QtVexlo, TheFindDialogsKeysWorkUnderAModalDialog) {
    HWND main = 0, about = 0;
    int caret = -1;
    auto key = [](int k) { QTest::keyClick(QApplication::focusWidget(), (Qt::Key)k); };
    auto& steps = Steps();
    steps.push_back([&] {
        main = w16::MainWindow();
        ASSERT_NE(main, 0);
        Choose(main, CMD_CLEAR_ATOM_STATS);
        Choose(main, CMD_FIND);
    });
    steps.push_back([&] {
        ASSERT_NE(FindDialog, 0);
        QTest::keyClicks(QApplication::focusWidget(), "cleared");
        Choose(main, CMD_ABOUT); // its loop runs the steps from here on
    });
    steps.push_back([&] {
        about = GetActiveWindow();
        ASSERT_NE(about, FindDialog);
        ASSERT_NE(about, main);
        SetActiveWindow(FindDialog); // the person clicks into Find
    });
    steps.push_back([&] { key(Qt::Key_Return); });
    steps.push_back([&] {
        caret = Session->selected ? Session->caretLine : -1;
        key(Qt::Key_Escape);
    });
    steps.push_back([&] {
        EXPECT_EQ(FindDialog, 0) << "Escape did not close Find";
        ASSERT_TRUE(IsWindow(about));
        Click(about, 1);
    });
    steps.push_back([&] { Window(main)->close(); });
    SetTimer(0, 0, 250, Tick);
    char commandLine[] = "";
    EXPECT_EQ(WinMain(instance, 0, commandLine, SW_SHOWNORMAL), 0);
    EXPECT_EQ(g_next, steps.size());
    EXPECT_EQ(caret, 1);
}

// Each stream's lines are indented by its own depth: a stream that ends inside a form leaves
// the next stream's top level where it was, and two streams side by side do not add up.
TEST_F(QtVexlo, EachStreamIsIndentedByItsOwnDepth) {
    WriteTextFile(home / "w16/WIN.INI",
                  "[Vexlo]\nlogfile=" + (home / "vexlo.log") + "\n" + kBreakOnFormOpen);
    HWND main = 0;
    std::vector<std::string> stops;
    auto open = [](uint32_t stream, char tag) {
        standin::Atom a = Atom(2, 0, {1, (uint8_t)tag, 0});
        a.streamId = stream;
        return a;
    };
    auto title = [](uint32_t stream, const char* text) {
        standin::Atom a = Atom(2, 1, Text(text));
        a.streamId = stream;
        return a;
    };
    auto& steps = Steps();
    steps.push_back([&] {
        main = w16::MainWindow();
        ASSERT_NE(main, 0);
        Choose(main, CMD_ATOM_TRACE);
    });
    steps.push_back([&] {
        standin::RunStream(5, {open(5, 'A')}); // ends inside its form
        standin::RunStream(6, {open(6, 'B'), title(6, "six")});
        standin::RunAtom(open(7, 'C'));
        standin::RunAtom(open(8, 'D'));
        standin::RunAtom(title(8, "eight"));
        standin::RunAtom(title(7, "seven"));
        Choose(main, CMD_SINGLE_STEP);
    });
    // Two streams stop on their top-level form_open, one after the other.
    steps.push_back([&] { standin::RunStream(9, {open(9, 'E')}); });
    steps.push_back([&] {
        stops.push_back(HistoryTop(SingleStepDialog));
        Click(SingleStepDialog, SINGLESTEP_GO);
    });
    steps.push_back([&] { standin::RunStream(10, {open(10, 'F')}); });
    steps.push_back([&] {
        stops.push_back(HistoryTop(SingleStepDialog));
        Click(SingleStepDialog, SINGLESTEP_GO);
    });
    steps.push_back([&] { Window(main)->close(); });
    SetTimer(0, 0, 250, Tick);
    char commandLine[] = "";
    EXPECT_EQ(WinMain(instance, 0, commandLine, SW_SHOWNORMAL), 0);
    EXPECT_EQ(g_next, steps.size());

    std::string log = ReadTextFile(home / "vexlo.log");
    std::vector<std::string> forms;
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.find("form_") != std::string::npos) forms.push_back(line);
    }
    std::vector<std::string> want = {
        R"(form_open <independent> "A")", R"(form_open <independent> "B")",
        R"(  form_set_title "six")",      R"(form_open <independent> "C")",
        R"(form_open <independent> "D")", R"(  form_set_title "eight")",
        R"(  form_set_title "seven")",    R"(form_open <independent> "E")",
        R"(form_open <independent> "F")"};
    EXPECT_EQ(forms, want) << log;
    // With the trace on, the dialog's line moves its stream's depth once more: one level, for
    // each stream alike.
    EXPECT_EQ(stops, (std::vector<std::string>{R"(  form_open <independent> "E")",
                                               R"(  form_open <independent> "F")"}));
}

} // namespace

namespace {

// Two stops of the single-step dialog, the first one moved to `moveTo` by the person when
// given: where each stop showed it, and where the main window's menu bar ends.
struct StepPlaces {
    std::vector<QPoint> shown;
    int firstFrameTop = -1, menuBottom = -1;
};
StepPlaces RunTwoStops(HINSTANCE instance, std::optional<QPoint> moveTo) {
    StepPlaces out;
    HWND main = 0;
    auto stopOn = [](uint32_t stream) {
        return [stream] {
            standin::Atom a = Atom(2, 0, {1, 'S', 0});
            a.streamId = stream;
            standin::RunStream(stream, {a});
        };
    };
    auto shownThenGo = [&](bool first) {
        return [&, first] {
            ASSERT_NE(SingleStepDialog, 0);
            QWidget* dialog = w16::qt::WindowOf(SingleStepDialog);
            out.shown.push_back(dialog->pos());
            if (first) {
                QMenuBar* bar = w16::qt::WindowOf(main)->MenuBar();
                out.menuBottom = bar->mapToGlobal(QPoint(0, bar->height())).y();
                out.firstFrameTop = dialog->frameGeometry().top();
                if (moveTo) dialog->move(*moveTo); // the person drags it by its title bar
            }
            Click(SingleStepDialog, SINGLESTEP_GO);
        };
    };
    auto& steps = Steps();
    steps.push_back([&] {
        main = w16::MainWindow();
        ASSERT_NE(main, 0);
        Choose(main, CMD_SINGLE_STEP);
    });
    steps.push_back(stopOn(5));
    steps.push_back(shownThenGo(true));
    steps.push_back(stopOn(6));
    steps.push_back(shownThenGo(false));
    steps.push_back([&] { w16::qt::WindowOf(main)->close(); });
    SetTimer(0, 0, 250, Tick);
    char commandLine[] = "";
    EXPECT_EQ(WinMain(instance, 0, commandLine, SW_SHOWNORMAL), 0);
    EXPECT_EQ(g_next, steps.size());
    return out;
}

// The single-step dialog opens below the main window's menu bar; moved by the person, it opens
// there at the next stop, and it is kept with the other places.
TEST_F(QtVexlo, SingleStepDialogKeepsThePlaceThePersonGaveIt) {
    WriteTextFile(home / "w16/WIN.INI",
                  "[Vexlo]\nlogfile=" + (home / "vexlo.log") + "\n" + kBreakOnFormOpen);
    StepPlaces run = RunTwoStops(instance, QPoint(321, 345));
    EXPECT_GE(run.firstFrameTop, run.menuBottom) << "the dialog's first place covers the menu bar";
    ASSERT_EQ(run.shown.size(), 2u);
    EXPECT_EQ(run.shown[1], QPoint(321, 345));
    std::string profile = ReadTextFile(home / "w16/WIN.INI");
    EXPECT_NE(profile.find("StepLeft=321\n"), std::string::npos) << profile;
    EXPECT_NE(profile.find("StepTop=345\n"), std::string::npos) << profile;
}

TEST_F(QtVexlo, SingleStepDialogOpensWhereTheProfileSays) {
    WriteTextFile(home / "w16/WIN.INI", "[Vexlo]\nlogfile=" + (home / "vexlo.log") + "\n" +
                                            kBreakOnFormOpen + "StepLeft=40\nStepTop=400\n");
    StepPlaces run = RunTwoStops(instance, std::nullopt);
    EXPECT_EQ(run.shown, (std::vector<QPoint>{QPoint(40, 400), QPoint(40, 400)}));
}

} // namespace
