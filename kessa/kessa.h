// Kessa, the client program: one window that shows the window objects the service's streams
// build, with a button for every trigger, the alerts as message boxes, and a status line about
// the link. Its engine runs a session with the service simulator (session.h) and shows itself
// to vexlo when vexlo runs (attach.h).
#pragma once
#include "w16/windows.h"

// Resources.
#define KESSA_MENU 300
#define KESSA_ICON 400
#define KESSA_ABOUT 100
#define KESSA_CLASS "KessaWndClass"
#define KESSA_TITLE "Kessa"
#define KESSA_SECTION "Kessa"   // the profile section of the settings
#define KESSA_SETTING_SIZE 1024 // the most a setting's value takes, its zero included

// A setting of [Kessa]: the command line's value when it gave one (options.cpp), else the
// profile's ("" when there is none). As GetProfileString: the length copied.
int KessaSetting(LPCSTR key, LPSTR out, int size);

// Menu commands.
#define CMD_PRESS 201 // press the trigger that has the focus
#define CMD_NEXT 202  // the focus to the next trigger
#define CMD_PREVIOUS 203
#define CMD_EXIT 204
#define CMD_ABOUT 205
#define CMD_RECORD 206 // record the link into a pcapng file chosen in the save dialog
#define CMD_STOP_RECORDING 207

// The trigger buttons: the Nth pressable object of the session is button KESSA_BUTTON_BASE + N.
#define KESSA_BUTTON_BASE 1000
#define KESSA_BUTTON_LAST 32767 // KESSA_BUTTON_BASE + kessa::kButtonMax

// Messages and timers of the main window.
#define UM_ALERT (WM_USER + 1) // an alert waits for the person
#define TIMER_ENGINE 1
#define TIMER_MONITOR 2

extern HINSTANCE KessaInstance;
extern HWND KessaWindow;

LRESULT KESSAWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL ABOUTPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

BOOL KessaRegisterClass(HINSTANCE instance);
HWND KessaCreateWindow(HINSTANCE instance, int show);
const char* KessaWindowTitle(void); // the main window's title, with the process id
// Keys that move between the triggers and press them, taken before the message is dispatched
// (as a dialog does). Non-zero when the key was taken.
BOOL KessaTriggerKey(MSG* msg);
