// The single-step dialog: the stopped atom's line at the top of its history, the register
// fields, the five buttons, and the snapshots the history keeps.
#include "engine/engine.h"

// Field texts are built here, one at a time.
static char FieldText[SINGLESTEP_FIELD_SIZE];

// A record has room for four registers; a larger count counts as four.
static WORD AtomRegisterCount(const AtomRecord* record) {
    return record->registerCount > ATOM_REGISTER_COUNT ? ATOM_REGISTER_COUNT
                                                       : record->registerCount;
}

// A zero-filled movable block, locked for its whole life; null when there is none.
static void* SnapshotBlock(DWORD bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    return block ? GlobalLock(block) : 0;
}

static void SnapshotBlockFree(const void* pointer) {
    if (!pointer) return;
    HGLOBAL block = LOWORD(GlobalHandle(pointer));
    if (!block) return;
    GlobalUnlock(block);
    GlobalFree(block);
}

// A register whose block cannot be had stays empty (no text, no data); the snapshot stands.
AtomSnapshot* AtomSnapshotCopy(const AtomRecord* record) {
    AtomSnapshot* copy = (AtomSnapshot*)SnapshotBlock(sizeof(AtomSnapshot));
    if (!copy) return 0;
    *copy = *record;
    copy->reserved4 = 0;
    copy->argument = 0;
    copy->reserved12 = 0;
    WORD count = AtomRegisterCount(record);
    for (WORD i = 0; i < ATOM_REGISTER_COUNT; i++) {
        copy->registerText[i] = 0;
        copy->registerData[i] = 0;
        if (i >= count) continue; // numbers and lengths only; nothing to own
        LPCSTR text = record->registerText[i] ? record->registerText[i] : "";
        char* textCopy = (char*)SnapshotBlock((DWORD)lstrlen(text) + 1);
        if (textCopy) lstrcpy(textCopy, text);
        copy->registerText[i] = textCopy;
        WORD length = record->registerData[i] ? record->registerDataLength[i] : 0;
        BYTE* dataCopy = length ? (BYTE*)SnapshotBlock(length) : 0;
        if (dataCopy)
            for (WORD k = 0; k < length; k++)
                dataCopy[k] = record->registerData[i][k];
        copy->registerData[i] = dataCopy;
        copy->registerDataLength[i] = dataCopy ? length : 0;
    }
    return copy;
}

void AtomSnapshotFree(AtomSnapshot* snapshot) {
    if (!snapshot) return;
    WORD count = AtomRegisterCount(snapshot);
    for (WORD i = 0; i < count; i++) {
        SnapshotBlockFree(snapshot->registerText[i]);
        SnapshotBlockFree(snapshot->registerData[i]);
    }
    SnapshotBlockFree(snapshot);
}

static void SetField(HWND dialog, int id) {
    SendDlgItemMessage(dialog, id, WM_SETTEXT, 0, (LPARAM)FieldText);
}

// Registers below the count, lValue and SID; the fields of the other registers keep what they
// showed. A text longer than the field buffer is cut.
static void SingleStepFill(HWND dialog, const AtomRecord* record) {
    WORD count = AtomRegisterCount(record);
    for (WORD r = 0; r < count; r++) {
        int id = SINGLESTEP_REGISTER(r);
        wsprintf(FieldText, "%ld", (LONG)record->registerNumber[r]);
        SetField(dialog, id);
        LPCSTR text = record->registerText[r] ? record->registerText[r] : "";
        int k = 0;
        for (; k < SINGLESTEP_FIELD_SIZE - 1 && text[k]; k++)
            FieldText[k] = text[k];
        FieldText[k] = 0;
        SetField(dialog, id + SINGLESTEP_REGISTER_TEXT);
        WORD length = record->registerData[r] ? record->registerDataLength[r] : 0;
        AtomFormatHex(record->registerData[r], (int16_t)(length > 32767 ? 32767 : length),
                      FieldText);
        SetField(dialog, id + SINGLESTEP_REGISTER_DATA);
    }
    wsprintf(FieldText, "%ld", (LONG)record->lValue);
    SetField(dialog, SINGLESTEP_LVALUE);
    wsprintf(FieldText, "%ld", (LONG)record->streamId);
    SetField(dialog, SINGLESTEP_SID);
}

// The history line of an atom of an engine in another process starts with that engine's
// process id (or its number when the id is not known), so that atoms of two engines with the
// same stream ids can be told apart; cut to the field buffer.
static LPCSTR SingleStepHistoryLine(const AtomRecord* record, LPCSTR line) {
    if (!record->engine) return line;
    if (record->engineProcess)
        wsprintf(FieldText, "[pid %lu] ", (DWORD)record->engineProcess);
    else
        wsprintf(FieldText, "[engine %lu] ", (DWORD)record->engine);
    int at = lstrlen(FieldText);
    for (int k = 0; at < SINGLESTEP_FIELD_SIZE - 1 && line[k]; k++)
        FieldText[at++] = line[k];
    FieldText[at] = 0;
    return FieldText;
}

// The new atom goes to the top of the history, selected, with its snapshot.
static void SingleStepShow(HWND dialog, const AtomRecord* record) {
    static const BYTE noArgument[1] = {0};
    static char hidden[64];
    int16_t outer = StreamLevelEnter(record);
    LPCSTR line = record->argument
                      ? AtomFormatLine(record->protocol, record->atom, record->argument,
                                       record->argumentLength, 0)
                      : AtomFormatLine(record->protocol, record->atom, noArgument, 0, 0);
    StreamLevelLeave(record, outer);
    if (!line) {
        // The table hides this atom; the history still names it.
        wsprintf(hidden, "(hidden atom %u, %u)", record->protocol, record->atom);
        line = hidden;
    }
    line = SingleStepHistoryLine(record, line);
    SendDlgItemMessage(dialog, SINGLESTEP_HISTORY, CB_INSERTSTRING, 0, (LPARAM)line);
    AtomSnapshot* snapshot = AtomSnapshotCopy(record);
    SendDlgItemMessage(dialog, SINGLESTEP_HISTORY, CB_SETITEMDATA, 0, (LPARAM)snapshot);
    SendDlgItemMessage(dialog, SINGLESTEP_HISTORY, CB_SETCURSEL, 0, 0);
    SingleStepFill(dialog, record);
}

// Shows an older item's snapshot; an item without one leaves the fields as they are.
static void SingleStepSelect(HWND dialog) {
    LRESULT index = SendDlgItemMessage(dialog, SINGLESTEP_HISTORY, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return;
    LRESULT data = SendDlgItemMessage(dialog, SINGLESTEP_HISTORY, CB_GETITEMDATA, (WPARAM)index, 0);
    if (data == CB_ERR || data == 0) return;
    SingleStepFill(dialog, (const AtomSnapshot*)data);
}

static void SingleStepFreeHistory(HWND dialog) {
    LRESULT count = SendDlgItemMessage(dialog, SINGLESTEP_HISTORY, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; i++) {
        LRESULT data = SendDlgItemMessage(dialog, SINGLESTEP_HISTORY, CB_GETITEMDATA, (WPARAM)i, 0);
        if (data != CB_ERR && data != 0) AtomSnapshotFree((AtomSnapshot*)data);
        SendDlgItemMessage(dialog, SINGLESTEP_HISTORY, CB_SETITEMDATA, (WPARAM)i, 0);
    }
}

static void SingleStepCommand(HWND dialog, WPARAM id, LPARAM lParam) {
    switch (id) {
    case SINGLESTEP_STEP:
        StepState = Step;
        break;
    case SINGLESTEP_GO:
        StepState = Go;
        break;
    case SINGLESTEP_SKIP:
        StepState = Skip;
        break;
    case SINGLESTEP_KILL:
        StepState = Kill;
        DestroyWindow(dialog);
        break;
    case SINGLESTEP_TRACE:
        StepState = Trace;
        break;
    case SINGLESTEP_HISTORY:
        if (HIWORD(lParam) == CBN_SELCHANGE) SingleStepSelect(dialog);
        break;
    }
}

POINT SingleStepPlace;
BOOL SingleStepPlaced;

void SingleStepRememberPlace(void) {
    if (!SingleStepDialog || !IsWindow(SingleStepDialog)) return;
    RECT rect;
    GetWindowRect(SingleStepDialog, &rect);
    SingleStepPlace.x = rect.left;
    SingleStepPlace.y = rect.top;
    SingleStepPlaced = 1;
}

// A new dialog goes where the last one was left, before it shows.
static void SingleStepPlaceDialog(HWND dialog) {
    if (!SingleStepPlaced) return;
    RECT rect;
    GetWindowRect(dialog, &rect);
    MoveWindow(dialog, SingleStepPlace.x, SingleStepPlace.y, rect.right - rect.left,
               rect.bottom - rect.top, FALSE);
}

BOOL SINGLESTEPPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SingleStepDialog = dialog;
        SingleStepPlaceDialog(dialog);
        return 0;
    case UM_SHOWATOM:
        SingleStepShow(dialog, (const AtomRecord*)lParam);
        return 0;
    case WM_COMMAND:
        SingleStepCommand(dialog, wParam, lParam);
        return 1;
    case WM_DESTROY:
        SingleStepRememberPlace();
        SingleStepFreeHistory(dialog);
        if (SingleStepDialog == dialog) SingleStepDialog = 0;
        return 0;
    }
    return 0;
}
