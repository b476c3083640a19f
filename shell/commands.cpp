// The menu commands of the main window and the seven option toggles.
#include "circdump/circdump.h"
#include "engine/engine.h"
#include "keldra/monitor.h"
#include "log/log.h"
#include "shell/shell.h"

// The option flags that the menu switches, with the popup that holds each item.
static const struct {
    WORD command;
    int position;
    WORD SessionBlock::*flag;
    WORD needs; // set-up step
} Toggles[] = {
    {CMD_ATOM_TRACE, MENU_OPTIONS, &SessionBlock::atomTrace, SETUP_SESSION},
    {CMD_AUTOWRAP, MENU_OPTIONS, &SessionBlock::autowrap, SETUP_SESSION},
    {CMD_NEWLINE, MENU_OPTIONS, &SessionBlock::newline, SETUP_SESSION},
    {CMD_CRASH_MODE, MENU_OPTIONS, &SessionBlock::crashMode, SETUP_SESSION},
    // These two are kept in the profile, so they wait until it has been read.
    {CMD_HEX_DUMP, MENU_CIRCDUMP, &SessionBlock::hexDump, SETUP_OPTIONS},
    {CMD_ATOM_DUMP, MENU_CIRCDUMP, &SessionBlock::atomDump, SETUP_OPTIONS},
    {CMD_SINGLE_STEP, MENU_SINGLE_STEP, &SessionBlock::singleStep, SETUP_SESSION},
};

void ToggleOption(HWND window, WORD command) {
    for (const auto& toggle : Toggles) {
        if (toggle.command != command) continue;
        if (!ShellHas(toggle.needs)) return;
        HMENU popup = GetSubMenu(GetMenu(window), toggle.position);
        if (popup == 0) return;
        WORD& flag = Session->*toggle.flag;
        flag ^= 1; // bit 0 of the low byte; readers take any non-zero word as on
        CheckMenuItem(popup, command, flag ? MF_CHECKED : MF_UNCHECKED);
        if (command == CMD_SINGLE_STEP && !flag) SingleStepTurnedOff();
        EngineLinkNeeds();
        return;
    }
}

static void CommandNew(HWND window) {
    LogSave(window, 0);
    LogClear(window); // whatever the save gave
}

static void CommandSave(HWND window) {
    LogSave(window, 0);
}

static void CommandSaveAs(HWND window) {
    LogSave(window, 1);
}

static void CommandStartKessa(HWND window) {
    (void)window;
    WinExec("Kessa.exe", SW_SHOW);
}

static void CommandExit(HWND window) {
    PostMessage(window, WM_CLOSE, 0, 0); // the default handling destroys the window
}

static void CommandPrintAtomStats(HWND window) {
    (void)window; // the program keeps no atom statistics
}

static void CommandClearAtomStats(HWND window) {
    LogAddText(window, LOG_RED, "*** Cleared Atom Stats by request ***\r\n", 39);
}

static void CommandFont(HWND window) {
    LogChooseFont(window);
}

static void CommandMark(HWND window) {
    LogMark(window);
}

static void CommandCircularDump(HWND window) {
    LogAddText(window, LOG_DEFAULT_COLOUR, "*** Starting circular dump ***\r\n", 32);
    FARPROC thunk = MakeProcInstance(reinterpret_cast<FARPROC>(CIRCDUMPCALLBACK), AppInstance);
    // The engine calls back once per captured record and returns after the last one.
    DIAGDUMPTOCALLER(reinterpret_cast<CircDumpCallback>(thunk));
    FreeProcInstance(thunk);
}

static void CommandBreakpoints(HWND window) {
    FARPROC thunk = MakeProcInstance(reinterpret_cast<FARPROC>(SETBREAKPOINTPROC), AppInstance);
    DialogBox(AppInstance, "SetBreakpoint", window, reinterpret_cast<DLGPROC>(thunk));
    FreeProcInstance(thunk);
}

static void CommandClearBreakpoints(HWND window) {
    (void)window;
    BreakpointClearAll();
    MessageBox(0, "All breakpoints have been cleared.", "Atom Breakpoint", MB_OK);
}

static void CommandAbout(HWND window) {
    FARPROC thunk = MakeProcInstance(reinterpret_cast<FARPROC>(ABOUTDLGPROC), AppInstance);
    DialogBoxParam(AppInstance, MAKEINTRESOURCE(ABOUT_DIALOG), window,
                   reinterpret_cast<DLGPROC>(thunk), 0);
    FreeProcInstance(thunk);
}

// What each command needs from the set-up; without it the command does nothing. The log shows
// nothing until its font is made, so the commands that write or save it wait for that too.
static const struct {
    WORD command;
    WORD needs; // set-up step
    void (*run)(HWND window);
} Commands[] = {
    {CMD_NEW, SETUP_FONT, CommandNew},
    {CMD_SAVE, SETUP_FONT, CommandSave},
    {CMD_SAVE_AS, SETUP_FONT, CommandSaveAs},
    {CMD_START_KESSA, SETUP_NONE, CommandStartKessa},
    {CMD_EXIT, SETUP_NONE, CommandExit},
    {CMD_PRINT_ATOM_STATS, SETUP_NONE, CommandPrintAtomStats},
    {CMD_CLEAR_ATOM_STATS, SETUP_FONT, CommandClearAtomStats},
    {CMD_FONT, SETUP_FONT, CommandFont},
    {CMD_MARK, SETUP_FONT, CommandMark},
    {CMD_CIRCULAR_DUMP, SETUP_FONT, CommandCircularDump},
    {CMD_BREAKPOINTS, SETUP_BREAKPOINTS, CommandBreakpoints},
    {CMD_CLEAR_BREAKPOINTS, SETUP_BREAKPOINTS, CommandClearBreakpoints},
    {CMD_ABOUT, SETUP_NONE, CommandAbout},
};

int OnMenuCommand(HWND window, WORD command) {
    for (const auto& entry : Commands) {
        if (entry.command == command) {
            if (ShellHas(entry.needs)) entry.run(window);
            return 0;
        }
    }
    ToggleOption(window, command); // commands that are not in the menu do nothing
    return 0;
}
