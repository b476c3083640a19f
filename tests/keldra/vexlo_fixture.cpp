#include "vexlo_fixture.h"

#include "fixture.h"
#include "w16/display/driver.h"
#include "w16/testing.h"

#include <deque>

extern "C" const char W16_RESOURCE_SCRIPT[];

namespace keldratest {

namespace {

constexpr UINT RunPlannedAction = WM_USER + 100;
std::deque<std::function<void()>> planned;

// One message stands for the next action. It is posted again after the action has run, behind
// the input the action made: a click that ends a stop is handled before the next action, which
// then runs at the next stop. (So no action may wait itself.)
LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == RunPlannedAction) {
        // An action that plans another while the queue is empty causes two posts, one from Plan
        // and one below; the second message ends here.
        if (planned.empty()) return 0;
        // Taken off the queue before it runs, so the action may itself call Plan.
        std::function<void()> action = std::move(planned.front());
        planned.pop_front();
        action();
        if (!planned.empty()) PostMessage(window, RunPlannedAction, 0, 0);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

} // namespace

void VexloMonitor::SetUp() {
    AppInstance = W16TestStart(W16_RESOURCE_SCRIPT);
    ASSERT_TRUE(AtomTableLoad(SHIPPED_TABLE));
    planned.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = MainProc;
    wc.hInstance = AppInstance;
    wc.lpszClassName = "KeldraVexloMain";
    ASSERT_NE(RegisterClass(&wc), 0);
    MainWindow = CreateWindow("KeldraVexloMain", "keldra under vexlo", WS_OVERLAPPEDWINDOW, 0, 0,
                              400, 300, 0, 0, AppInstance, nullptr);
    ASSERT_NE(MainWindow, 0);
    ASSERT_TRUE(SessionBlockCreate());
    StepState = Idle;
    SteppedStreamId = 0;
    StayOnStream = 0;
    TraceRequested = 0;
    SingleStepDialog = 0;
    SingleStepThunk = 0;
    IndentLevel = 0;
    StreamLevelsForget();
    CurrentProtocol = NestedProtocol = 0;
    BreakpointClearAll();
    ASSERT_TRUE(EngineLinkRegister()); // the real engine's monitor side
    engine.AttachMonitor(&keldra::LocalMonitor());
    thunksAtStart = W16LiveThunks();
}

void VexloMonitor::TearDown() {
    // The engine lets go of the monitor before the link is released. The checks below matter
    // because teardown also runs when an assertion stopped SetUp halfway.
    engine.AttachMonitor(nullptr);
    EngineLinkRelease();
    planned.clear();
    if (IsWindow(MainWindow)) DestroyWindow(MainWindow);
    if (Session) SessionBlockRelease();
    W16TestReset();
}

void VexloMonitor::Plan(std::function<void()> action) {
    planned.push_back(std::move(action));
    // Only the first entry posts; MainProc posts for those behind it, one at a time.
    if (planned.size() == 1) PostMessage(MainWindow, RunPlannedAction, 0, 0);
}

void VexloMonitor::PlanPress(int id) {
    Plan([id] {
        // The dialog is looked up when the action runs, since it need not exist at planning time.
        ASSERT_NE(SingleStepDialog, 0) << "no dialog to press " << id << " in";
        w16::input::ButtonClicked(GetDlgItem(SingleStepDialog, id));
    });
}

void VexloMonitor::BreakOn(uint16_t protocol, uint16_t atom) {
    Session->singleStep = 1;
    for (Breakpoint& b : BreakpointTable)
        b = {0x7777, 0x7777};
    BreakpointTable[0] = {protocol, atom};
}

void VexloMonitor::Start(uint32_t id, const std::string& source) {
    std::vector<uint8_t> atoms = Asm(source);
    ASSERT_TRUE(engine.StartStream(id, atoms.data(), atoms.size()));
}

void VexloMonitor::Run() {
    RunIdle(engine, 0);
}

std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    for (int i = 0; i <= Session->currentLine; i++) {
        const LogLine* line = Session->lines[i];
        // The open line's length is taken from the cursor. After one ended line "in", currentLine
        // is 1 and the result is "in" and "".
        int length = i < Session->currentLine ? line->length : Session->cursorColumn;
        std::string text(line->text, (size_t)length);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

size_t LogLineCount() {
    return static_cast<size_t>(Session->currentLine);
}

bool Logged(const std::string& line) {
    std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string VexloMonitor::Field(int id) const {
    char text[512] = {};
    GetDlgItemText(SingleStepDialog, id, text, sizeof text);
    return text;
}

} // namespace keldratest
