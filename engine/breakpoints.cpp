// The breakpoint table, its test, and the "SetBreakpoint" dialog that lists the atom table.
#include "engine/engine.h"

Breakpoint BreakpointTable[BREAKPOINT_COUNT];
HWND BreakpointDialog;

BOOL IsBreakpoint(DWORD pair) {
    for (int i = 0; i < BREAKPOINT_COUNT; i++)
        if (BREAKPOINT_PAIR(BreakpointTable[i].protocol, BreakpointTable[i].atom) == pair) return 1;
    return 0;
}

void BreakpointClearAll(void) {
    for (int i = 0; i < BREAKPOINT_COUNT; i++) {
        BreakpointTable[i].protocol = 0;
        BreakpointTable[i].atom = 0;
    }
    EngineLinkNeeds();
}

// Only the atoms of the kind that the line formatter looks up are listed.
void BreakpointListAdd(WORD kind, WORD protocol, const AtomEntry* entry) {
    if (kind != ATOM_KIND_SHOWN) return;
    LRESULT index = SendDlgItemMessage(BreakpointDialog, BREAKPOINT_LIST, LB_ADDSTRING, 0,
                                       (LPARAM)AtomEntryName(entry));
    if (index < 0) return;
    DWORD pair = BREAKPOINT_PAIR(protocol, AtomEntryNumber(entry));
    SendDlgItemMessage(BreakpointDialog, BREAKPOINT_LIST, LB_SETITEMDATA, (WPARAM)index,
                       (LPARAM)pair);
    if (IsBreakpoint(pair))
        SendDlgItemMessage(BreakpointDialog, BREAKPOINT_LIST, LB_SETSEL, 1, index);
}

// The selected items fill the table from entry 0 in the list's (name) order. Result 0 with
// more than 16 selected: the dialog stays open and the table is as it was.
static BOOL BreakpointAccept(HWND dialog) {
    LRESULT count = SendDlgItemMessage(dialog, BREAKPOINT_LIST, LB_GETSELCOUNT, 0, 0);
    if (count > BREAKPOINT_COUNT) {
        MessageBox(0, "Too many breakpoints set, 16 is the maximum allowed.", "Atom Breakpoint",
                   MB_OK);
        return 0;
    }
    int selected[BREAKPOINT_COUNT];
    LRESULT got = SendDlgItemMessage(dialog, BREAKPOINT_LIST, LB_GETSELITEMS, BREAKPOINT_COUNT,
                                     (LPARAM)selected);
    BreakpointClearAll();
    for (LRESULT k = 0; k < got && k < count && k < BREAKPOINT_COUNT; k++) {
        DWORD pair = (DWORD)SendDlgItemMessage(dialog, BREAKPOINT_LIST, LB_GETITEMDATA,
                                               (WPARAM)selected[k], 0);
        BreakpointTable[k].protocol = LOWORD(pair);
        BreakpointTable[k].atom = HIWORD(pair);
    }
    EngineLinkNeeds();
    EndDialog(dialog, 1);
    return 1;
}

BOOL SETBREAKPOINTPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        BreakpointDialog = dialog;
        AtomTableEnum(BreakpointListAdd);
        return 1;
    case WM_COMMAND:
        if (wParam == BREAKPOINT_OK) return BreakpointAccept(dialog);
        if (wParam == BREAKPOINT_CANCEL) {
            EndDialog(dialog, 1);
            return 1;
        }
        return 0;
    }
    return 0;
}
