// vexlo on the Qt display: its own WinMain in this process, the engine played by the stand-in.
// The person's steps run from the program's own message loop (a timer of no window, as the
// engine's messages arrive through it), also inside the modal loops and the single-step wait.
// Each window and dialog is checked against its template and shot as PNG.
#include "qt_fixture.h"

#include "circdump/circdump.h"
#include "engine/engine.h"
#include "keldra/standin.h"
#include "shell/shell.h"
#include "w16/app.h"
#include "w16/testing.h"

#include "../../w16/temp_folder.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>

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
const std::vector<uint8_t> kTokenPacket = {0x00, 0x00, 0x01, 0x00, 0x05, 0x07,
                                           0x08, 0x20, 0x58, 0x53, 0x31, 0x0D};

// The person's steps, one per tick of a timer of no window.
std::vector<std::function<void()>>& Steps() {
    static std::vector<std::function<void()>> steps;
    return steps;
}
size_t g_next = 0;

void Tick(HWND, UINT, UINT id, DWORD) {
    KillTimer(0, id);
    if (g_next >= Steps().size()) return;
    size_t step = g_next++;
    // The next step is armed first: it may have to run inside this one's loop.
    if (g_next < Steps().size()) SetTimer(0, 0, 250, Tick);
    Steps()[step]();
}

void Click(HWND dialog, int id) {
    auto* b = qobject_cast<QPushButton*>(w16::qt::ControlOf(GetDlgItem(dialog, id)));
    ASSERT_NE(b, nullptr);
    b->click();
}

standin::Atom Atom(WORD protocol, WORD atom, std::vector<uint8_t> argument = {}) {
    standin::Atom a;
    a.streamId = 3;
    a.protocol = protocol;
    a.atom = atom;
    a.argument = std::move(argument);
    return a;
}

std::vector<uint8_t> Text(const char* s) {
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

class QtVexlo : public QtTest {
  protected:
    const char* Resources() override { return W16_RESOURCE_SCRIPT; }
    void SetUp() override {
        QtTest::SetUp();
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        std::filesystem::create_directories(home / "w16");
        WriteTextFile(home / "w16/WIN.INI", "[Vexlo]\nlogfile=" + (home / "vexlo.log") + "\n");
        W16SetProgramFolder(VEXLO_FOLDER);
        W16SetClock("1995-03-14 10:42:07");
        standin::Reset();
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
        visited.push_back("about");
        EXPECT_EQ(Window(about)->windowTitle(), QStringLiteral("About the Vexlo Application"));
        ExpectLaidOut(about, kAbout, 8, "Helv");
        auto* version = qobject_cast<QLabel*>(w16::qt::ControlOf(GetDlgItem(about, ABOUT_VERSION)));
        EXPECT_EQ(version->text(), QStringLiteral("Vexlo Application v.01.00.012"));
        EXPECT_FALSE(Window(main)->isEnabled()); // modal
        Shoot("vexlo-about.png");
        Click(about, 1);
    });
    steps.push_back([&] { Choose(main, CMD_BREAKPOINTS); });
    steps.push_back([&] {
        HWND dialog = GetActiveWindow();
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
        visited.push_back("singlestep");
        EXPECT_EQ(Window(dialog)->windowTitle(), QStringLiteral("Atom Single Step"));
        ExpectLaidOut(dialog, kSingleStep, 7, "Small Fonts");
        auto field = [&](int id) {
            return qobject_cast<QLabel*>(w16::qt::ControlOf(GetDlgItem(dialog, id)))
                ->text()
                .toStdString();
        };
        EXPECT_EQ(field(SINGLESTEP_REGISTER(0)), "42");
        EXPECT_EQ(field(SINGLESTEP_REGISTER(0) + SINGLESTEP_REGISTER_TEXT), "hello");
        EXPECT_EQ(field(SINGLESTEP_REGISTER(1)), "-7");
        EXPECT_EQ(field(SINGLESTEP_LVALUE), "12");
        auto* history =
            qobject_cast<QComboBox*>(w16::qt::ControlOf(GetDlgItem(dialog, SINGLESTEP_HISTORY)));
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

TEST_F(QtVexlo, BurstOfSixteenThousandEngineLinesIsPaintedOnce) {
    HWND main = 0;
    int draws = -1;
    double burst = 0;
    auto& steps = Steps();
    steps.push_back([&] {
        main = w16::MainWindow();
        ASSERT_NE(main, 0);
        int before = driver->DrawCount(main);
        auto start = std::chrono::steady_clock::now();
        char line[64];
        for (int i = 0; i < 16000; i++) {
            std::snprintf(line, sizeof line, "engine: line %d of a burst\r\n", i);
            standin::SendDebugMessage(line);
        }
        burst = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        draws = driver->DrawCount(main) - before;
    });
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
