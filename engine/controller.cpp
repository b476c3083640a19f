// The single-step controller: ATOMCALLBACK with the atom trace, the breakpoint stop, the stream
// rule and the wait for the dialog's buttons.
#include "engine/engine.h"
#include "log/log.h"

WORD StepState;
DWORD SteppedStreamId;
DWORD SteppedEngine;
WORD StayOnStream;
WORD TraceRequested;
HWND SingleStepDialog;
FARPROC SingleStepThunk;

// The nesting depth of each stream's lines. Streams of several engines run side by side, and a
// stream that ends (or is killed) inside a nested stream must not leave the next one deeper, so
// the depth is kept per stream (engine and stream id) and forgotten at the stream's end. A
// stream at depth 0 has no entry; when all are taken, the one used longest ago gives way (an
// engine that never ends its streams cannot grow the table).
#define STREAM_LEVEL_COUNT 64
static struct {
    DWORD engine;
    DWORD streamId;
    int16_t level;
    DWORD used; // StreamLevelClock at its last use
} StreamLevels[STREAM_LEVEL_COUNT];
static int StreamLevelsUsed;
static DWORD StreamLevelClock;

static int StreamLevelFind(const AtomRecord* record) {
    for (int i = 0; i < StreamLevelsUsed; i++)
        if (StreamLevels[i].streamId == record->streamId &&
            StreamLevels[i].engine == record->engine)
            return i;
    return -1;
}

static void StreamLevelDrop(int i) {
    StreamLevels[i] = StreamLevels[--StreamLevelsUsed];
}

int16_t StreamLevelEnter(const AtomRecord* record) {
    int16_t outer = IndentLevel;
    int i = StreamLevelFind(record);
    IndentLevel = i < 0 ? 0 : StreamLevels[i].level;
    return outer;
}

void StreamLevelLeave(const AtomRecord* record, int16_t outer) {
    int16_t level = IndentLevel;
    IndentLevel = outer;
    int i = StreamLevelFind(record);
    if (level <= 0) {
        if (i >= 0) StreamLevelDrop(i);
        return;
    }
    if (i < 0 && StreamLevelsUsed < STREAM_LEVEL_COUNT) i = StreamLevelsUsed++;
    if (i < 0) {
        i = 0;
        for (int k = 1; k < STREAM_LEVEL_COUNT; k++)
            if (StreamLevels[k].used < StreamLevels[i].used) i = k;
    }
    StreamLevels[i].engine = record->engine;
    StreamLevels[i].streamId = record->streamId;
    StreamLevels[i].level = level;
    StreamLevels[i].used = ++StreamLevelClock;
}

void StreamLevelsForget(void) {
    StreamLevelsUsed = 0;
}

static void StreamLevelEnd(const AtomRecord* record) {
    int i = StreamLevelFind(record);
    if (i >= 0) StreamLevelDrop(i);
}

void AtomStatsHook(WORD protocol, WORD atom) {
    (void)protocol;
    (void)atom;
}

// The trace line of one record. The decoder may write into the argument while it lists a nested
// stream, and the record belongs to the engine, so the line is made from a copy with its zero
// byte behind. Without memory for the copy the line is left out.
static void AtomTraceLine(const AtomRecord* record) {
    int16_t length = record->argumentLength;
    DWORD bytes = (length > 0 ? (DWORD)length : 0) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!block) return;
    BYTE* argument = (BYTE*)GlobalLock(block);
    if (record->argument)
        for (DWORD i = 0; i + 1 < bytes; i++)
            argument[i] = record->argument[i];
    LogSource previous =
        LogSetSource(LOG_SOURCE_STREAM, record->engine, record->engineProcess, record->streamId);
    int16_t outer = StreamLevelEnter(record);
    AtomEmitLine(record->protocol, record->atom, argument, length);
    StreamLevelLeave(record, outer);
    LogRestoreSource(previous);
    GlobalUnlock(block);
    GlobalFree(block);
}

static BOOL SingleStepDialogExists(void) {
    return SingleStepDialog != 0 && IsWindow(SingleStepDialog);
}

// Closes what the controller opened: the dialog if it is still there, then its thunk.
static void SingleStepClose(void) {
    StepState = Idle;
    EngineLinkNeeds();
    if (SingleStepDialogExists()) DestroyWindow(SingleStepDialog);
    if (SingleStepThunk) {
        FreeProcInstance(SingleStepThunk);
        SingleStepThunk = 0;
    }
}

// The program is going away under a stop: the main window or the session block is gone.
static BOOL ProgramClosing(void) {
    return Session == 0 || !IsWindow(MainWindow);
}

// Polls and dispatches until a button changes StepState. A closing program ends the wait as
// well: the stop is abandoned like Go and the atom runs; a quit message taken here is posted
// again for the main loop. The program's message filter gives its modeless dialogs (this one
// among them) their keys, as its main loop does.
static void SingleStepWait(void) {
    MSG msg;
    while (StepState == Waiting) {
        if (ProgramClosing()) {
            SingleStepClose();
            return;
        }
        if (!PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) continue;
        if (msg.message == WM_QUIT) {
            SingleStepClose();
            PostQuitMessage((int)msg.wParam);
            return;
        }
        if (CallMsgFilter(&msg, MSGF_SINGLESTEP)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

// Opens the dialog for the record's stream. 0 when it cannot be created: no stop then.
static BOOL SingleStepOpen(const AtomRecord* record) {
    SingleStepThunk = MakeProcInstance(reinterpret_cast<FARPROC>(SINGLESTEPPROC), AppInstance);
    HWND dialog = CreateDialogParam(AppInstance, "AtomSingleStep", MainWindow,
                                    reinterpret_cast<DLGPROC>(SingleStepThunk), (LPARAM)record);
    if (!dialog || !SingleStepDialogExists()) {
        FreeProcInstance(SingleStepThunk);
        SingleStepThunk = 0;
        return 0;
    }
    SteppedStreamId = record->streamId;
    SteppedEngine = record->engine;
    StayOnStream = 1;
    return 1;
}

// One stream of one engine: equal stream ids of two engines are two streams.
static BOOL OnSteppedStream(const AtomRecord* record) {
    return record->streamId == SteppedStreamId && record->engine == SteppedEngine;
}

// Single step was turned off during a stop: the stop closes as after Go and the held atom runs.
// Left open, the controller would wait for a stream end that an engine no longer sends while
// single step is off, and no breakpoint would stop again.
void SingleStepTurnedOff(void) {
    if (StepState == Idle) return;
    if (StepState == Waiting) {
        StepState = Go; // the wait ends and its outcome closes the dialog
        return;
    }
    SingleStepClose();
}

DWORD ATOMCALLBACK(const AtomRecord* record) {
    if (!record) return ATOM_VERDICT_RUN;
    AtomStatsHook(record->protocol, record->atom);
    if (Session && Session->atomTrace) AtomTraceLine(record);
    if (record->eventKind == ATOM_EVENT_STREAM_END) StreamLevelEnd(record);
    // An atom that ran before the engine learned of a new breakpoint or of single step is shown,
    // never stopped.
    if (record->eventKind == ATOM_EVENT_RAN) return ATOM_VERDICT_RUN;
    // The trace line may have run a nested loop; the session is read afresh.
    if (!Session || !Session->singleStep) return ATOM_VERDICT_RUN;

    if (record->eventKind == ATOM_EVENT_STREAM_END) {
        if (StepState != Idle && OnSteppedStream(record)) SingleStepClose();
        return ATOM_VERDICT_RUN;
    }

    if (StepState == Idle) {
        if (!IsBreakpoint(BREAKPOINT_PAIR(record->protocol, record->atom))) return ATOM_VERDICT_RUN;
        if (!SingleStepOpen(record)) return ATOM_VERDICT_RUN;
    }

    if (!OnSteppedStream(record)) {
        if (TraceRequested) {
            StayOnStream = 0;
            TraceRequested = 0;
        }
        if (StayOnStream) return ATOM_VERDICT_RUN;
    } else if (!StayOnStream) {
        StayOnStream = 1;
    }

    // A stop needs the dialog: after Kill it is gone until the killed stream ends.
    if (!SingleStepDialogExists()) return ATOM_VERDICT_RUN;
    StepState = Waiting;
    EngineLinkNeeds(); // before the verdict, so the engine knows of the stop when it goes on
    SendMessage(SingleStepDialog, UM_SHOWATOM, 1, (LPARAM)record);
    SingleStepWait();

    switch (StepState) {
    case Go:
        SingleStepClose();
        return ATOM_VERDICT_RUN;
    case Skip:
        return ATOM_VERDICT_SKIP;
    case Kill:
        return ATOM_VERDICT_KILL;
    case Trace:
        TraceRequested = 1;
        return ATOM_VERDICT_RUN;
    default:
        return ATOM_VERDICT_RUN;
    }
}
