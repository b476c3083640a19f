// Application shell: program start, the main window and its messages, the menu commands and
// the About box.
#pragma once
#include "engine/engine.h"
#include "vexlo/version.h" // VEXLO_VERSION_MAJOR, _MINOR, _BUILD: the project version
#include "w16/windows.h"

#define VEXLO_CLASS "VexloWndClass"
#define VEXLO_TITLE "Vexlo"
#define VEXLO_SECTION "Vexlo"
#define VEXLO_ATOM_FILE "ATOMS.BIN"
#define VEXLO_MENU 300
#define VEXLO_ICON 400
#define VEXLO_POSITION_DEFAULT (-32768) // no stored rectangle: the system places the window
#define VEXLO_SETTINGS_LOST                                                                        \
    "The settings could not be written to WIN.INI: the window's place, the options and the "       \
    "breakpoints of this run are not kept."

// ---- Menu commands (menu 300).
#define CMD_ABOUT 512
#define CMD_AUTOWRAP 516
#define CMD_NEWLINE 518
#define CMD_FONT 520
#define CMD_CRASH_MODE 521
#define CMD_HEX_DUMP 522
#define CMD_ATOM_DUMP 523
#define CMD_CIRCULAR_DUMP 524
#define CMD_SAVE 548
#define CMD_SAVE_AS 550
#define CMD_EXIT 552
#define CMD_NEW 560
#define CMD_MARK 562
#define CMD_START_KESSA 564
#define CMD_ATOM_TRACE 565
#define CMD_BREAKPOINTS 566
#define CMD_CLEAR_BREAKPOINTS 567
#define CMD_SINGLE_STEP 568
#define CMD_CLEAR_ATOM_STATS 569
#define CMD_PRINT_ATOM_STATS 570
#define CMD_COPY 571
#define CMD_SELECT_ALL 572
#define CMD_FIND 573
#define CMD_FIND_NEXT 574
#define CMD_FIND_PREVIOUS 575
#define CMD_TIME_STAMPS 576
#define CMD_SHOW_SOURCES 577
#define CMD_HIGHLIGHT 578

// Popup positions in the menu bar.
#define MENU_FILE 0
#define MENU_EDIT 1
#define MENU_OPTIONS 2
#define MENU_CIRCDUMP 3
#define MENU_SINGLE_STEP 4
#define MENU_HELP 5

// ---- About box (dialog 100) and its strings.
#define ABOUT_DIALOG 100
#define ABOUT_ICON 528
#define ABOUT_WINDOWS 530
#define ABOUT_VERSION 532
#define ABOUT_CREDIT 534
#define ABOUT_MODE 536
#define ABOUT_MEMORY 544
#define ABOUT_TEXT_SIZE 129
#define STR_CREDIT 21232
#define STR_STANDARD_MODE 21234
#define STR_ENHANCED_MODE 21236
#define STR_WLO_MODE 21238
#define STR_UNDEFINED_MODE 21240

// ---- How far the window's set-up got. A step that fails ends the set-up; the window runs on,
// and whatever needs a later step does nothing (see ShellHas).
#define SETUP_NONE 0
#define SETUP_SESSION 2     // session block and first line
#define SETUP_ENGINE 3      // registered with the engine
#define SETUP_OPTIONS 4     // Hex Dump and Decompile Atoms read from the profile
#define SETUP_FONT 5        // log font made and measured
#define SETUP_BREAKPOINTS 7 // breakpoint table read from the profile
#define SETUP_DONE 9

extern WORD SetUpReached; // the last set-up step that was done
BOOL ShellHas(WORD step); // 1 when the set-up got through that step

// ---- The command line (options.cpp), read before the system starts: this run's settings,
// none of them written to the profile.
struct VexloRunOptions {
    char logFile[256]; // "" for the profile's logfile
    BOOL trace, singleStep;
    BOOL breakGiven; // breaks[0 .. breakCount - 1] in place of the profile's breakpoints
    int breakCount;
    Breakpoint breaks[BREAKPOINT_COUNT];
};
extern VexloRunOptions RunOptions;

// ---- Program start and main window.
BOOL VexloRegisterClass(HINSTANCE instance);
HWND VexloInstanceSetUp(HINSTANCE instance, int show); // 0: the program ends
LRESULT VEXLOWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT VexloWindowSetUp(HWND window); // WM_CREATE: 1, or 0 after a failed step
void VexloShutDown(HWND window);       // WM_DESTROY
// The keys of the program's modeless dialogs (single step, Find), for every loop that takes
// messages: the main loop calls it, the others reach it through VEXLOMSGFILTER, the message
// filter hooked while the program runs. 1 when a dialog took the message.
BOOL VexloDialogMessage(MSG* msg);
LRESULT VEXLOMSGFILTER(int code, WPARAM wParam, LPARAM lParam);

// ---- Menu commands.
int OnMenuCommand(HWND window, WORD command);
// The command of an Edit menu key (the Ctrl and Shift held now count), or 0; inText: pressed in
// a dialog with a text of its own, which keeps Copy and Select All.
WORD VexloCommandKey(WPARAM key, BOOL inText);
void ToggleOption(HWND window, WORD command);

// ---- Highlight rules, kept in the profile as "Highlight1" ... "Highlight8": "#RRGGBB,C,text"
// with C 1 for a rule that matches case, 0 for one that does not.
void ReadHighlights(void);
void WriteHighlights(void); // inside the settings' profile group
// The "Highlight" dialog: row r's text, match-case box and colour list.
#define HIGHLIGHT_ROW(r) (4400 + 4 * (r))
#define HIGHLIGHT_TEXT 0
#define HIGHLIGHT_CASE 1
#define HIGHLIGHT_COLOUR 2
BOOL HIGHLIGHTPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void CommandHighlight(HWND window);

// ---- Find (Edit menu).
extern HWND FindDialog;       // the modeless Find dialog while it is up, else 0
UINT FindMessageNumber(void); // the registered message the dialog talks in
void FindForget(void);        // the window's set-up: no dialog, nothing asked yet
void CommandFind(HWND window);
void CommandFindAgain(HWND window, BOOL down);
LRESULT OnFindMessage(HWND window, const FINDREPLACE* record);

// ---- About box.
BOOL ABOUTDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
