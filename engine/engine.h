// Engine link, single-step controller, single-step dialog and breakpoints.
#pragma once
#include "atoms/atoms.h"
#include "keldra/monitor.h"
#include "w16/windows.h"

// ---- Engine link.
extern CallbackTable EngineCallbacks; // {message callback, 0, atom callback} while linked

// Makes the two callback thunks (once; they live until the program ends), fills the table and
// registers it with the engine. Result: 1, or 0 when the engine refused; the person is told why
// in a message box.
BOOL EngineLinkRegister(void);
void EngineLinkRelease(void);
// Tells the engine what the program needs to see: the atom trace and single step flags, whether
// a stop is open, and the breakpoints. Called whenever one of them changes.
void EngineLinkNeeds(void);

// The engine's debug text, in blue, to the main window's log; LogAddText's result.
WORD DEBUGMESSAGECALLBACK(WORD unused, LPCSTR text);
// One record of a circular dump: CIRCDUMPCALLBACK, with the lines marked as the calling
// engine's.
void ENGINEDUMPCALLBACK(const BYTE* record, const BYTE* continuation);

// ---- Single-step controller.
enum StepStateValue : WORD {
    Idle = 0,    // no dialog; every atom goes through the breakpoint test
    Step = 1,    // Step was pressed
    Go = 2,      // Go was pressed
    Waiting = 3, // held inside ATOMCALLBACK until a button is pressed
    Skip = 4,    // Skip was pressed
    Kill = 5,    // Kill was pressed; the dialog has destroyed itself
    Trace = 6,   // Trace was pressed
};

extern WORD StepState;
extern DWORD SteppedStreamId;   // the stream of the record that opened the dialog
extern DWORD SteppedEngine;     // and its engine (AtomRecord.engine): streams of other engines
                                // are other streams, whatever their ids
extern WORD StayOnStream;       // 1: atoms of other streams run without a stop
extern WORD TraceRequested;     // set by Trace; used up by the next atom of another stream
extern HWND SingleStepDialog;   // written by the dialog itself; 0 while there is none
extern FARPROC SingleStepThunk; // thunk of SINGLESTEPPROC while the controller has a dialog

// Once before every atom and once at the end of every stream. Result: 0 run, 1 skip, 2 kill.
DWORD ATOMCALLBACK(const AtomRecord* record);
void AtomStatsHook(WORD protocol, WORD atom); // the program keeps no atom statistics
// The menu turned single step off: a stop in progress closes as after Go.
void SingleStepTurnedOff(void);
// The wait of a stop hands every message it takes to the program's message filter with this
// code (CallMsgFilter); the filter gives the program's modeless dialogs their keys.
#define MSGF_SINGLESTEP (MSGF_USER + 1)

// The nesting depth of a record's stream: Enter puts it in IndentLevel for the formatter and
// gives back the level that stood there; Leave keeps what the formatter made of it and puts
// the outer level back. Forget drops every stream's depth.
int16_t StreamLevelEnter(const AtomRecord* record);
void StreamLevelLeave(const AtomRecord* record, int16_t outer);
void StreamLevelsForget(void);

// ---- Single-step dialog ("AtomSingleStep").
#define UM_SHOWATOM 17407 // wParam 1 (not looked at), lParam the live AtomRecord

#define SINGLESTEP_HISTORY 4128
#define SINGLESTEP_LVALUE 4160
#define SINGLESTEP_STEP 4176
#define SINGLESTEP_GO 4192
#define SINGLESTEP_SKIP 4208
#define SINGLESTEP_KILL 4224
#define SINGLESTEP_TRACE 4240
#define SINGLESTEP_SID 4256
// Register r (0 to 3, Reg A to Reg D): number field, text field 16 more, data field 32 more.
#define SINGLESTEP_REGISTER(r) (4352 + 48 * (r))
#define SINGLESTEP_REGISTER_TEXT 16
#define SINGLESTEP_REGISTER_DATA 32
#define SINGLESTEP_FIELD_SIZE 256

BOOL SINGLESTEPPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Where the person last had the dialog (its window's top-left corner, screen coordinates): each
// new dialog opens there. SingleStepPlaced is 0 until there is such a place (the template's
// place then). The shell keeps it in the profile.
extern POINT SingleStepPlace;
extern BOOL SingleStepPlaced;
void SingleStepRememberPlace(void); // the open dialog's place, if there is one

// A copy of an AtomRecord that owns its register texts and data and points nowhere into the
// engine (argument pointer and the words at offsets 4 and 12 zeroed).
typedef AtomRecord AtomSnapshot;
AtomSnapshot* AtomSnapshotCopy(const AtomRecord* record); // null when its block is not there
void AtomSnapshotFree(AtomSnapshot* snapshot);

// ---- Breakpoints.
#define BREAKPOINT_COUNT 16
#define BREAKPOINT_LIST 4112
#define BREAKPOINT_OK 4113
#define BREAKPOINT_CANCEL 4114

struct Breakpoint {
    WORD protocol;
    WORD atom;
};
extern Breakpoint BreakpointTable[BREAKPOINT_COUNT]; // {0, 0} is an empty entry
extern HWND BreakpointDialog;

#define BREAKPOINT_PAIR(protocol, atom) ((DWORD)MAKELONG(protocol, atom))
BOOL IsBreakpoint(DWORD pair); // pair: protocol in the low word, atom in the high word
void BreakpointClearAll(void);
BOOL SETBREAKPOINTPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void BreakpointListAdd(WORD kind, WORD protocol, const AtomEntry* entry);
