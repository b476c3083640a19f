// The main window: its message dispatch, the set-up when it is created and the shut-down when
// it is destroyed, with the settings kept in the profile.
#include "engine/engine.h"
#include "log/log.h"
#include "shell/shell.h"

WORD SetUpReached;
// The shut-down save ran while the window was still there (WM_CLOSE), so that a failure is
// told over it; the destruction that follows does not save again.
static BOOL SavedAtClose;

BOOL ShellHas(WORD step) {
    return SetUpReached >= step;
}

// ---- Settings in the profile.

// Coordinates are signed; breakpoint numbers are written unsigned ("%u"), so that an atom
// above 32767 reads back as the whole number it is.
static void WriteProfileNumber(LPCSTR key, int value, LPCSTR format = "%d") {
    char text[8];
    wsprintf(text, format, value);
    WriteProfileString(VEXLO_SECTION, key, text);
}

// A flag is on for any non-zero value, and kept as 1, so that the menu's toggle can switch off
// whatever the profile held.
static WORD ProfileFlag(LPCSTR key) {
    return GetProfileInt(VEXLO_SECTION, key, 1) != 0 ? 1 : 0;
}

static void ReadOptions(HWND window) {
    Session->hexDump = ProfileFlag("HexDump");
    Session->atomDump = ProfileFlag("AtomDump");
    // Off unless switched on, so that a log looks as it always did.
    Session->timeStamps = GetProfileInt(VEXLO_SECTION, "TimeStamps", 0) != 0 ? 1 : 0;
    Session->showSources = GetProfileInt(VEXLO_SECTION, "ShowSources", 0) != 0 ? 1 : 0;
    ReadHighlights();
    HMENU popup = GetSubMenu(GetMenu(window), MENU_CIRCDUMP);
    if (popup != 0) {
        CheckMenuItem(popup, CMD_HEX_DUMP, Session->hexDump ? MF_CHECKED : MF_UNCHECKED);
        CheckMenuItem(popup, CMD_ATOM_DUMP, Session->atomDump ? MF_CHECKED : MF_UNCHECKED);
    }
    HMENU options = GetSubMenu(GetMenu(window), MENU_OPTIONS);
    if (options != 0) {
        CheckMenuItem(options, CMD_TIME_STAMPS, Session->timeStamps ? MF_CHECKED : MF_UNCHECKED);
        CheckMenuItem(options, CMD_SHOW_SOURCES, Session->showSources ? MF_CHECKED : MF_UNCHECKED);
    }
    // The command line's switches, as if the person had chosen the items.
    if (RunOptions.trace) ToggleOption(window, CMD_ATOM_TRACE);
    if (RunOptions.singleStep) ToggleOption(window, CMD_SINGLE_STEP);
    if (RunOptions.logFile[0]) LogSetRunFile(RunOptions.logFile);
}

// The breakpoint table is the command line's, untouched since the start.
static BOOL BreakpointsAsGiven(void) {
    if (!RunOptions.breakGiven) return 0;
    for (int i = 0; i < BREAKPOINT_COUNT; i++) {
        Breakpoint given = i < RunOptions.breakCount ? RunOptions.breaks[i] : Breakpoint{0, 0};
        if (BreakpointTable[i].protocol != given.protocol || BreakpointTable[i].atom != given.atom)
            return 0;
    }
    return 1;
}

// A breakpoint's protocol or atom: a whole number from 0 to 65535 and nothing else, 0 when the
// key is missing; -1 for anything else, which never names an atom the user chose.
static long ProfileBreakNumber(LPCSTR key) {
    char text[32];
    int length = GetProfileString(VEXLO_SECTION, key, "0", text, sizeof text);
    if (length == 0 || length == (int)sizeof text - 1) return -1;
    long number = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return -1;
        number = number * 10 + (text[i] - '0');
        if (number > 0xFFFF) return -1;
    }
    return number;
}

// An entry with a number that is not one is empty.
static void ReadBreakpoints(void) {
    char key[16];
    for (int i = 0; i < BREAKPOINT_COUNT; i++) {
        wsprintf(key, "BreakAtom%d", i);
        long atom = ProfileBreakNumber(key);
        wsprintf(key, "BreakProto%d", i);
        long protocol = ProfileBreakNumber(key);
        BOOL valid = atom >= 0 && protocol >= 0;
        BreakpointTable[i].protocol = valid ? (WORD)protocol : 0;
        BreakpointTable[i].atom = valid ? (WORD)atom : 0;
    }
    if (!RunOptions.breakGiven) return;
    for (int i = 0; i < BREAKPOINT_COUNT; i++)
        BreakpointTable[i] = i < RunOptions.breakCount ? RunOptions.breaks[i] : Breakpoint{0, 0};
}

// The single-step dialog's place, kept beside the window's: both numbers, or none.
static void ReadStepPlace(void) {
    int16_t left = (int16_t)GetProfileInt(VEXLO_SECTION, "StepLeft", VEXLO_POSITION_DEFAULT);
    int16_t top = (int16_t)GetProfileInt(VEXLO_SECTION, "StepTop", VEXLO_POSITION_DEFAULT);
    SingleStepPlaced = left != VEXLO_POSITION_DEFAULT && top != VEXLO_POSITION_DEFAULT;
    SingleStepPlace.x = SingleStepPlaced ? left : 0;
    SingleStepPlace.y = SingleStepPlaced ? top : 0;
}

// Only what the set-up read is written back, so a failed set-up never overwrites the user's
// options or breakpoints with values that were never loaded. The keys land together or not at
// all, and the user hears when they did not.
static void WriteSettings(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    W16BeginProfileGroup();
    WriteProfileNumber("Top", rect.top);
    WriteProfileNumber("Left", rect.left);
    WriteProfileNumber("Right", rect.right);
    WriteProfileNumber("Bottom", rect.bottom);
    if (ShellHas(SETUP_OPTIONS)) {
        SingleStepRememberPlace();
        if (SingleStepPlaced) {
            WriteProfileNumber("StepLeft", SingleStepPlace.x);
            WriteProfileNumber("StepTop", SingleStepPlace.y);
        }
        WriteProfileNumber("HexDump", Session->hexDump);
        WriteProfileNumber("AtomDump", Session->atomDump);
        // Written once switched, so that a profile that never had them stays as it was.
        if ((GetProfileInt(VEXLO_SECTION, "TimeStamps", 0) != 0) != (Session->timeStamps != 0))
            WriteProfileNumber("TimeStamps", Session->timeStamps);
        if ((GetProfileInt(VEXLO_SECTION, "ShowSources", 0) != 0) != (Session->showSources != 0))
            WriteProfileNumber("ShowSources", Session->showSources);
        WriteHighlights();
    }
    if (ShellHas(SETUP_BREAKPOINTS) && !BreakpointsAsGiven()) {
        char key[16];
        for (int i = 0; i < BREAKPOINT_COUNT; i++) {
            wsprintf(key, "BreakProto%d", i);
            WriteProfileNumber(key, BreakpointTable[i].protocol, "%u");
            wsprintf(key, "BreakAtom%d", i);
            WriteProfileNumber(key, BreakpointTable[i].atom, "%u");
        }
    }
    if (!W16EndProfileGroup())
        MessageBox(0, VEXLO_SETTINGS_LOST, VEXLO_TITLE, MB_OK | MB_ICONEXCLAMATION);
}

// ---- Set-up and shut-down.

LRESULT VexloWindowSetUp(HWND window) {
    SetUpReached = SETUP_NONE;
    StepState = Idle;
    StreamLevelsForget();
    FindForget();
    MainWindow = window;
    if (!SessionBlockCreate()) return 0;
    SetUpReached = SETUP_SESSION;
    if (!EngineLinkRegister()) return 0;
    SetUpReached = SETUP_ENGINE;
    ReadOptions(window);
    ReadStepPlace();
    SetUpReached = SETUP_OPTIONS;
    LogCreateFont(window);
    SetUpReached = SETUP_FONT;
    DrawMenuBar(window);
    ReadBreakpoints();
    EngineLinkNeeds();
    SetUpReached = SETUP_BREAKPOINTS;
    // Posted, so that the marker line is the first line once the window is running.
    PostMessage(window, WM_COMMAND, CMD_MARK, 0);
    SetUpReached = SETUP_DONE;
    return 1;
}

void VexloShutDown(HWND window) {
    if (!SavedAtClose) LogSaveLast(window);
    SavedAtClose = 0;
    WriteSettings(window);
    // No engine callback may reach the log once it is released.
    if (ShellHas(SETUP_ENGINE)) EngineLinkRelease();
    SessionBlockRelease();
    SetUpReached = SETUP_NONE;
    PostQuitMessage(0);
}

// ---- Message dispatch.

static LRESULT OnCreate(HWND window, WPARAM, LPARAM) {
    return VexloWindowSetUp(window);
}

// The default handling would destroy the window at once; the unsaved lines are saved first,
// while the user can still be told about a failure over the window. A second close that
// arrives while the save or its message box is up is left alone.
static LRESULT OnClose(HWND window, WPARAM, LPARAM) {
    static BOOL closing;
    if (closing) return 0;
    closing = 1;
    LogSaveLast(window);
    SavedAtClose = 1;
    closing = 0;
    DestroyWindow(window);
    return 0;
}

static LRESULT OnDestroy(HWND window, WPARAM, LPARAM) {
    VexloShutDown(window);
    return 0;
}

static LRESULT OnSize(HWND window, WPARAM, LPARAM lParam) {
    LogResize(window, LOWORD(lParam), HIWORD(lParam));
    return 0;
}

static LRESULT OnPaint(HWND window, WPARAM, LPARAM) {
    LogPaint(window);
    return 0;
}

// The keys of the Edit menu's commands, as the menu's items name them. They work from the
// program's modeless dialogs as well, which have no use of their own for them, except that Copy
// and Select All stay with a dialog that has a text of its own (Find's).
static const struct {
    WORD key;
    BOOL control, shift;
    WORD command;
    BOOL textKey; // a text field's own key
} CommandKeys[] = {
    {'C', 1, 0, CMD_COPY, 1}, {VK_INSERT, 1, 0, CMD_COPY, 1},  {'A', 1, 0, CMD_SELECT_ALL, 1},
    {'F', 1, 0, CMD_FIND, 0}, {VK_F3, 0, 0, CMD_FIND_NEXT, 0}, {VK_F3, 0, 1, CMD_FIND_PREVIOUS, 0},
};

WORD VexloCommandKey(WPARAM key, BOOL inText) {
    BOOL control = GetKeyState(VK_CONTROL) < 0;
    BOOL shift = GetKeyState(VK_SHIFT) < 0;
    for (const auto& k : CommandKeys)
        if (k.key == key && k.control == control && k.shift == shift && !(k.textKey && inText))
            return k.command;
    return 0;
}

static LRESULT OnKeyDown(HWND window, WPARAM wParam, LPARAM) {
    WORD command = VexloCommandKey(wParam, 0);
    if (command)
        OnMenuCommand(window, command);
    else
        LogKeyDown(window, wParam);
    return 0;
}

static LRESULT OnMouse(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LogMouse(window, message, wParam, (int16_t)LOWORD(lParam), (int16_t)HIWORD(lParam));
    return 0;
}
static LRESULT OnButtonDown(HWND window, WPARAM wParam, LPARAM lParam) {
    return OnMouse(window, WM_LBUTTONDOWN, wParam, lParam);
}
static LRESULT OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) {
    return OnMouse(window, WM_MOUSEMOVE, wParam, lParam);
}

static LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM) {
    return OnMenuCommand(window, wParam);
}

static LRESULT OnHScroll(HWND window, WPARAM wParam, LPARAM lParam) {
    LogHScroll(window, wParam, LOWORD(lParam));
    return 0;
}

static LRESULT OnVScroll(HWND window, WPARAM wParam, LPARAM lParam) {
    LogVScroll(window, wParam, LOWORD(lParam));
    return 0;
}

// The log view needs its font: without it a message goes to the default handling, which also
// validates a paint so that it does not come back.
static const struct {
    UINT message;
    WORD needs; // set-up step
    LRESULT (*handler)(HWND window, WPARAM wParam, LPARAM lParam);
} WindowMessages[] = {
    {WM_CREATE, SETUP_NONE, OnCreate},       {WM_DESTROY, SETUP_NONE, OnDestroy},
    {WM_CLOSE, SETUP_NONE, OnClose},         {WM_SIZE, SETUP_FONT, OnSize},
    {WM_PAINT, SETUP_FONT, OnPaint},         {WM_KEYDOWN, SETUP_FONT, OnKeyDown},
    {WM_COMMAND, SETUP_NONE, OnCommand},     {WM_HSCROLL, SETUP_FONT, OnHScroll},
    {WM_VSCROLL, SETUP_FONT, OnVScroll},     {WM_LBUTTONDOWN, SETUP_FONT, OnButtonDown},
    {WM_MOUSEMOVE, SETUP_FONT, OnMouseMove},
};

LRESULT VEXLOWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The Find dialog's message has a number of the system's, known only once it is running.
    if (message == FindMessageNumber() && ShellHas(SETUP_FONT))
        return OnFindMessage(window, (const FINDREPLACE*)lParam);
    for (const auto& entry : WindowMessages) {
        if (entry.message == message && ShellHas(entry.needs))
            return entry.handler(window, wParam, lParam);
    }
    return DefWindowProc(window, message, wParam, lParam);
}
