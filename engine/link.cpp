// The link to the engine library: the callback table, registration and release, and the
// engine's debug messages.
#include "circdump/circdump.h"
#include "engine/engine.h"
#include "log/log.h"

CallbackTable EngineCallbacks;

// Made once and kept: the engine may call through them until the program ends.
static FARPROC MessageThunk;
static FARPROC AtomThunk;

BOOL EngineLinkRegister(void) {
    if (!MessageThunk)
        MessageThunk =
            MakeProcInstance(reinterpret_cast<FARPROC>(DEBUGMESSAGECALLBACK), AppInstance);
    if (!AtomThunk)
        AtomThunk = MakeProcInstance(reinterpret_cast<FARPROC>(ATOMCALLBACK), AppInstance);
    EngineCallbacks.debugMessage = reinterpret_cast<DebugMessageCallback>(MessageThunk);
    EngineCallbacks.unused = 0;
    EngineCallbacks.atom = reinterpret_cast<AtomCallback>(AtomThunk);
    if (KeldraRegisterMonitor(&EngineCallbacks) != 0) return 1;
    // Without the link no engine reaches this window; the person is told why.
    static char text[512];
    static const char head[] = "No engine can attach to Vexlo: ";
    LPCSTR why = KeldraMonitorError();
    int at = 0;
    for (int k = 0; head[k]; k++)
        text[at++] = head[k];
    for (int k = 0; why && why[k] && at < (int)sizeof text - 1; k++)
        text[at++] = why[k];
    text[at] = 0;
    MessageBox(MainWindow, text, "Vexlo", MB_OK);
    return 0;
}

void EngineLinkRelease(void) {
    KeldraReleaseMonitor();
}

void EngineLinkNeeds(void) {
    DWORD pairs[BREAKPOINT_COUNT];
    for (int i = 0; i < BREAKPOINT_COUNT; i++)
        pairs[i] = BREAKPOINT_PAIR(BreakpointTable[i].protocol, BreakpointTable[i].atom);
    WORD trace = Session && Session->atomTrace ? 1 : 0;
    WORD singleStep = Session && Session->singleStep ? 1 : 0;
    KeldraMonitorNeeds(trace, singleStep, StepState != Idle ? 1 : 0, pairs);
}

WORD DEBUGMESSAGECALLBACK(WORD unused, LPCSTR text) {
    (void)unused;
    if (!text || !Session) return 0;
    int length = lstrlen(text);
    if (length > 32767) length = 32767; // the log takes a signed 16-bit length
    DWORD engine, process;
    KeldraCallingEngine(&engine, &process);
    LogSource previous = LogSetSource(LOG_SOURCE_ENGINE, engine, process, 0);
    WORD result = (WORD)LogAddText(MainWindow, LOG_BLUE, text, (int16_t)length);
    LogRestoreSource(previous);
    return result;
}

void ENGINEDUMPCALLBACK(const BYTE* record, const BYTE* continuation) {
    DWORD engine, process;
    KeldraCallingEngine(&engine, &process);
    LogSource previous = LogSetSource(LOG_SOURCE_ENGINE, engine, process, 0);
    CIRCDUMPCALLBACK(record, continuation);
    LogRestoreSource(previous);
}
