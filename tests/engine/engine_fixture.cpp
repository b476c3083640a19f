#include "engine_fixture.h"

#include "fuzz/common/atom_table_file.h"
#include "w16/display/headless/headless.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

extern "C" const char W16_RESOURCE_SCRIPT[];

namespace enginetest {
namespace {

constexpr UINT RunPlannedAction = WM_USER + 100;
// Plan adds at the back, TestMainProc takes from the front. The queue outlives a test, so SetUp
// and TearDown both clear it.
std::deque<std::function<void()>> planned;

// One message is queued for the next action at any time. It is queued again before the action
// runs, so that an action that waits (a nested stop) finds the next action queued behind it.
LRESULT TestMainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == RunPlannedAction) {
        // Clearing the queue does not withdraw a message already posted, so one can arrive with
        // nothing to run.
        if (planned.empty()) return 0;
        std::function<void()> action = std::move(planned.front());
        planned.pop_front();
        if (!planned.empty()) PostMessage(window, RunPlannedAction, 0, 0);
        action();
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// The atoms of the constants in engine_fixture.h, kind by kind.
std::vector<TableAtom> TestAtoms() {
    std::vector<TableAtom> atoms = {
        {2, DemoProtocol, DemoBegin, 2, ATOM_FLAG_OPEN, "Demo_Begin"},
        {2, DemoProtocol, DemoFlag, 4, 0, "Demo_Flag"},
        {2, DemoProtocol, DemoEnd, 2, ATOM_FLAG_CLOSE, "Demo_End"},
        {2, DemoProtocol, DemoHidden, 14, ATOM_FLAG_OPEN, "Demo_Hidden"},
        {2, DemoProtocol, DemoText, 3, 0, "Demo_Text"},
        {2, TwinProtocol, TwinAtom, 2, 0, "Twin_B"},
        {2, TwinProtocol, TwinAtom, 2, 0, "Twin_A"},
        {2, 0, 0, 2, 0, "Null_Atom"},
    };
    for (WORD a = 1; a <= ListAtoms; a++)
        atoms.push_back({2, ListProtocol, a, 2, 0, ListAtomName(a)});
    atoms.push_back({1, DemoProtocol, 9, 2, 0, "Other_Kind"});
    return atoms;
}

// The test table, written once per process under a name of its own (test processes run side
// by side) and removed at exit.
struct TableFileOwner {
    std::filesystem::path path;
    // Runs at process exit. The error code form of remove keeps a failed removal from throwing out
    // of the destructor.
    ~TableFileOwner() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove(path, ignored);
    }
};

std::string TableFile() {
    static TableFileOwner file;
    if (file.path.empty()) {
        file.path = std::filesystem::temp_directory_path() /
                    ("engine_tests_" + std::to_string(std::random_device{}()) + ".bin");
        std::vector<BYTE> bytes = BuildAtomTable(TestAtoms());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // AtomTableLoad gets its path.
        std::ofstream(file.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    }
    return file.path.string();
}

// The program's message filter gives the single-step dialog its keys in the wait; here the
// fixture stands in for the shell that hooks it.
LRESULT StepDialogFilter(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0 && SingleStepDialog && IsDialogMessage(SingleStepDialog, (MSG*)lParam)) return 1;
    return CallNextHookEx(0, code, wParam, lParam);
}

} // namespace

// Valid for 1 to 18: atom 3 gives 'A' + 15 = 'P', while 19 would give '@'.
std::string ListAtomName(WORD atom) {
    // Names run against the numbers: atom 1 is "List_R", atom 18 is "List_A".
    return std::string("List_") + (char)('A' + ListAtoms - atom);
}

void ClickButton(HWND dialog, int id) {
    w16::input::ButtonClicked(GetDlgItem(dialog, id));
}

keldra::standin::Atom MakeAtom(uint32_t streamId, WORD protocol, WORD atom,
                               std::vector<uint8_t> argument) {
    keldra::standin::Atom a;
    a.streamId = streamId;
    a.protocol = protocol;
    a.atom = atom;
    a.argument = std::move(argument);
    return a;
}

const char* EngineTest::ResourceScript() const {
    return W16_RESOURCE_SCRIPT;
}

void EngineTest::SetUp() {
    AppInstance = W16TestStart(ResourceScript());
    ASSERT_TRUE(AtomTableLoad(TableFile().c_str()));
    planned.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = TestMainProc;
    wc.hInstance = AppInstance;
    wc.lpszClassName = "EngineTestMain";
    ASSERT_NE(RegisterClass(&wc), 0);
    MainWindow = CreateWindow("EngineTestMain", "Engine test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                              0, 0, AppInstance, nullptr);
    ASSERT_NE(MainWindow, 0);
    ASSERT_TRUE(SessionBlockCreate());
    ASSERT_NE(SetWindowsHookEx(WH_MSGFILTER, StepDialogFilter, AppInstance, 0), 0u);

    StepState = Idle;
    SteppedStreamId = 0;
    StayOnStream = 0;
    TraceRequested = 0;
    SingleStepDialog = 0;
    SingleStepThunk = 0;
    IndentLevel = 0;
    StreamLevelsForget();
    BreakpointClearAll();

    keldra::standin::Reset();
    ASSERT_TRUE(EngineLinkRegister());
    blocksAtStart = W16LiveBlocks();
    thunksAtStart = W16LiveThunks();
}

void EngineTest::TearDown() {
    // Goes first, because a planned action may refer to locals of a test body that has already
    // returned.
    planned.clear();
    keldra::standin::Reset();
    // GoogleTest calls TearDown even when an assertion ended SetUp early, so the window or the
    // session may not exist here.
    if (IsWindow(MainWindow)) DestroyWindow(MainWindow);
    if (Session) SessionBlockRelease();
    W16TestReset();
}

void EngineTest::Plan(std::function<void()> action) {
    planned.push_back(std::move(action));
    // Posts only if the queue was empty; otherwise a message is already on its way. Three calls in
    // a row post one message here, and TestMainProc posts the other two as it goes.
    if (planned.size() == 1) PostMessage(MainWindow, RunPlannedAction, 0, 0);
}

void EngineTest::PlanPress(int id) {
    // The dialog handle is read when the action runs, since the dialog is often not open yet when
    // the press is planned.
    Plan([this, id] {
        pressedIn.push_back(StepState);
        ASSERT_NE(SingleStepDialog, 0) << "no dialog to press " << id << " in";
        ClickButton(SingleStepDialog, id);
    });
}

int EngineTest::PlannedLeft() const {
    return (int)planned.size();
}

bool EngineTest::TakeQuit(WPARAM* code) {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            *code = msg.wParam;
            return true;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return false;
}

// Without waiting: a wait with nothing queued is where the driver runs the script, and with the
// script run out it closes the main window.
void EngineTest::Drain() {
    w16::headless::RunUntilIdle();
}

void EngineTest::SingleStepOn(WORD protocol, WORD atom) {
    Session->singleStep = 1;
    for (int i = 0; i < BREAKPOINT_COUNT; i++)
        BreakpointTable[i] = {0x7777, 0x7777};
    BreakpointTable[0] = {protocol, atom};
}

std::vector<std::string> EngineTest::LogLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i <= Session->currentLine; i++) {
        const LogLine* line = Session->lines[i];
        // The last line is still being written and ends at the cursor; the lines before it carry
        // their own length.
        int length = i < Session->currentLine ? line->length : Session->cursorColumn;
        std::string text(line->text, (size_t)length);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

std::vector<std::string> EngineTest::History() const {
    std::vector<std::string> items;
    LRESULT count = SendDlgItemMessage(SingleStepDialog, SINGLESTEP_HISTORY, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; i++) {
        char text[512] = {};
        SendDlgItemMessage(SingleStepDialog, SINGLESTEP_HISTORY, CB_GETLBTEXT, (WPARAM)i,
                           (LPARAM)text);
        items.push_back(text);
    }
    return items;
}

std::string EngineTest::Field(int id) const {
    char text[512] = {};
    GetDlgItemText(SingleStepDialog, id, text, sizeof text);
    return text;
}

LRESULT EngineTest::HistorySelection() const {
    return SendDlgItemMessage(SingleStepDialog, SINGLESTEP_HISTORY, CB_GETCURSEL, 0, 0);
}

} // namespace enginetest
